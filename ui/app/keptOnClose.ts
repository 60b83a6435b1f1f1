// Where the desktop shows no tray icons, the native side minimizes a window whose close would
// have hidden it, and tells that window's page the first time: the page says why in a
// notification, naming the setting that makes closing quit instead.
import { notification } from '../shell';
import { onEvent } from '../shell/events';
import { translate } from '../resources/i18n';

export const KEPT_ON_CLOSE_EVENT = 'window:kept-on-close';

export function keptOnCloseNotice(): { title: string; body: string } {
  return {
    title: translate('common:system.keptOnClose.title'),
    body: translate('common:system.keptOnClose.body', { ad: translate('settings:general.tray.label') }),
  };
}

/** Listens in this window; a notification the desktop cannot show is given up. */
export function listenKeptOnClose(): Promise<() => void> {
  return onEvent(KEPT_ON_CLOSE_EVENT, () => {
    notification.notify(keptOnCloseNotice()).catch(() => {});
  });
}
