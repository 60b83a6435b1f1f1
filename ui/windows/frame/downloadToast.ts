// The toast after a finished download, with an action that shows the file in its folder.
import { setDownloadDoneHandler, revealInFolder, type DownloadDone } from '../../media/downloads';
import { clientPlatform } from '../../net/api';
import { translate } from '../../resources/i18n';
import { appStore } from '../../store';

export function showDownloadDone(d: DownloadDone): void {
  const st = appStore.getState();
  const label = translate(
    clientPlatform() === 'macos' ? 'common:fileActions.revealMac' : 'common:fileActions.revealWin',
  );
  st.showToast(translate('common:download.doneToast', { dosya: d.name }), {
    kind: 'ok',
    action: {
      label,
      run: () => {
        void revealInFolder(d.path).then((r) => {
          if (r === 'ok') return;
          const key = r === 'missing' ? 'errors:revealMissing' : 'errors:revealFailed';
          appStore.getState().showToast(translate(key), { kind: 'error' });
        });
      },
    },
  });
}

/** Installs the toast for the life of the frame; answers the removal. */
export function mountDownloadToast(): () => void {
  setDownloadDoneHandler(showDownloadDone);
  return () => setDownloadDoneHandler(null);
}
