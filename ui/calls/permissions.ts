// Microphone and camera preflight of the main window before a call is placed, dialled or
// answered, and the dialogs that explain a blocked or missing microphone.
import { translate } from '../resources/i18n';
import { env, store } from './env';

type Target = 'microphone' | 'camera';

const status = async (target: Target) => String(await env.invoke('media_authorization_status', { target }));
const request = async (target: Target) => (await env.invoke('request_media_access', { target })) === true;

/** False when the microphone is refused (the blocked dialog is then shown); a broken bridge never blocks a call. */
export async function ensureMicPermission(kind: 'audio' | 'video'): Promise<boolean> {
  try {
    const mic = await status('microphone');
    if (
      mic === 'denied' ||
      mic === 'restricted' ||
      (mic === 'notDetermined' && !(await request('microphone')))
    ) {
      showMicBlocked('microphone');
      return false;
    }
    if (kind === 'video' && (await status('camera')) === 'notDetermined') {
      // A refused camera surfaces later as the media owner's capture error.
      await request('camera').catch(() => false);
    }
    return true;
  } catch (error) {
    env.log('[arama] izin-preflight atlandı (köprü arızası):', error);
    return true;
  }
}

export function showMicBlocked(target: Target = 'microphone'): void {
  store().askConfirm({
    title: translate('calls:permBlock.micTitle'),
    body: translate('calls:permBlock.micBody'),
    actionLabel: translate('calls:perm.openSettings'),
    onConfirm: () => void env.invoke('open_privacy_settings', { target }).catch(() => {}),
  });
}

export function showMicMissing(): void {
  store().askConfirm({
    title: translate('calls:permBlock.micMissingTitle'),
    body: translate('calls:permBlock.micMissingBody'),
    actionLabel: translate('common:gotIt'),
    onConfirm: () => {},
  });
}
