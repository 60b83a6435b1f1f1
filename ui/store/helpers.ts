// Small helpers shared by the slices and the realtime wiring.
import type { ClientSettings } from '../app/settings';
import { deps } from './deps';
import type { AppFields, MeUser } from './state';

export const STATUSES = ['available', 'busy', 'dnd'] as const;

export const quietly = (run: () => unknown) => {
  void Promise.resolve()
    .then(run)
    .catch(() => {});
};

export type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

export function toMe(user: unknown): MeUser | null {
  if (!isObj(user)) return null;
  const userId = typeof user.userId === 'string' ? user.userId : typeof user.id === 'string' ? user.id : '';
  return userId ? ({ ...user, userId } as MeUser) : null;
}

export const statusText = (me: MeUser | null) =>
  typeof me?.statusMessage === 'string' && me.statusMessage ? me.statusMessage : 'Müsait';

export const presenceOf = (settings: unknown): AppFields['myStatus'] => {
  const v = isObj(settings) ? settings.presenceStatus : undefined;
  return STATUSES.includes(v as never) ? (v as AppFields['myStatus']) : 'available';
};

export const broadcastSettings = (prefs: ClientSettings) =>
  deps.emitEvent('settings:changed', {
    readReceipts: prefs.readReceipts,
    showOnline: prefs.showOnline,
    sound: prefs.sound,
    showMessagePreview: prefs.showMessagePreview,
  });

export function emitQuietly(event: string, payload: unknown): void {
  quietly(() => deps.realtime.socketEmit(event, payload));
}
