// Microphone and camera preflight of the main window before a call is placed, dialled or
// answered, and the dialogs that explain a blocked or missing microphone. What it reaches
// outside itself the call environment binds here (`bindPermissionContext`).
import { translate } from '../resources/i18n';

export interface PermissionContext {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  log(line: string, detail?: unknown): void;
  askConfirm(request: { title: string; body: string; actionLabel: string; onConfirm: () => void }): void;
}

let context: PermissionContext | null = null;

export function bindPermissionContext(next: PermissionContext): void {
  context = next;
}

function ctx(): PermissionContext {
  if (!context) throw new Error('call permissions not bound');
  return context;
}

type Target = 'microphone' | 'camera';

const status = async (target: Target) => String(await ctx().invoke('media_authorization_status', { target }));
const request = async (target: Target) => (await ctx().invoke('request_media_access', { target })) === true;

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
    ctx().log('[arama] izin-preflight atlandı (köprü arızası):', error);
    return true;
  }
}

export function showMicBlocked(target: Target = 'microphone'): void {
  ctx().askConfirm({
    title: translate('calls:permBlock.micTitle'),
    body: translate('calls:permBlock.micBody'),
    actionLabel: translate('calls:perm.openSettings'),
    onConfirm: () =>
      void ctx()
        .invoke('open_privacy_settings', { target })
        .catch(() => {}),
  });
}

export function showMicMissing(): void {
  ctx().askConfirm({
    title: translate('calls:permBlock.micMissingTitle'),
    body: translate('calls:permBlock.micMissingBody'),
    actionLabel: translate('common:gotIt'),
    onConfirm: () => {},
  });
}
