// Decisions of the crash shield: what counts, when to reload once, when to show the fallback.
export const CRASH_RELOAD_KEY = 'velmora.crashReload';
export const STABLE_MS = 15_000;

export type WindowKind = 'call' | 'standard';
export type CrashSource = 'render' | 'global-error' | 'unhandledrejection';
export type CrashDecision = 'auto-reload' | 'fallback' | 'ignore';

export function windowKind(label: string): WindowKind {
  return label.startsWith('call-') ? 'call' : 'standard';
}

export function isCallPhaseLive(phase: string | null | undefined): boolean {
  return typeof phase === 'string' && phase !== 'idle' && phase !== 'ended';
}

/** Only real errors count: native error texts arrive as strings, and aborts are deliberate. */
export function countsAsCrash(value: unknown): value is Error {
  return value instanceof Error && value.name !== 'AbortError';
}

type SessionStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function sessionStore(): SessionStore | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** Takes this session's one automatic reload; fails when taken or when storage fails. */
export function claimCrashReload(
  now: number = Date.now(),
  store: SessionStore | null = sessionStore(),
): boolean {
  try {
    if (!store || store.getItem(CRASH_RELOAD_KEY) !== null) return false;
    store.setItem(CRASH_RELOAD_KEY, String(now));
    return true;
  } catch {
    return false;
  }
}

export function releaseCrashReload(store: SessionStore | null = sessionStore()): void {
  try {
    store?.removeItem(CRASH_RELOAD_KEY);
  } catch {
    // Nothing to free when the storage is unusable; claims then fail anyway.
  }
}

export function crashDecision(
  kind: WindowKind,
  callLive: boolean,
  source: CrashSource,
  claim: () => boolean,
): CrashDecision {
  if (kind === 'call' && callLive) return source === 'render' ? 'fallback' : 'ignore';
  return claim() ? 'auto-reload' : 'fallback';
}
