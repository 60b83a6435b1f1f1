// Small helpers shared by the slices and the realtime wiring.
import type { ClientSettings } from '../prefs/settings';
import { deps } from './deps';
import type { AppFields, MeUser } from './state';

export const STATUSES = ['available', 'busy', 'dnd'] as const;

/** Starts `run` now and drops its failure: a background step never fails the action that started it. */
export const quietly = (run: () => unknown) => {
  try {
    void Promise.resolve(run()).catch(() => {});
  } catch {
    // the same for a step that throws before it returns
  }
};

/** The map without `key`; the same map when it has no such key, so unchanged state stays equal. */
export function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

export function toMe(user: unknown): MeUser | null {
  if (!isObj(user)) return null;
  const userId = typeof user.userId === 'string' ? user.userId : typeof user.id === 'string' ? user.id : '';
  return userId ? ({ ...user, userId } as MeUser) : null;
}

/** The status text shown when a person set none. */
export const DEFAULT_STATUS_MESSAGE = 'Müsait';

export const statusText = (me: MeUser | null) =>
  typeof me?.statusMessage === 'string' && me.statusMessage ? me.statusMessage : DEFAULT_STATUS_MESSAGE;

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
