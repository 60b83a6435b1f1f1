// Event helpers every window uses: emit to all windows, listen, and listener removal that
// retries instead of silently leaking when the shell's removal throws.
import { emit, listen } from './core';

export const UNLISTEN_RETRY_DELAYS: readonly number[] = [50, 250];

export interface UnlistenOptions {
  delays?: readonly number[];
  schedule?: (fn: () => void, ms: number) => void;
  onGiveUp?: (error: unknown) => void;
}

const defaultSchedule = (fn: () => void, ms: number) => {
  setTimeout(fn, ms);
};

const defaultGiveUp = (error: unknown) => {
  console.warn('[söküm] abonelik sökülemedi — dinleyici sızdı', error);
};

/** Wraps an unlisten function: the first call runs it with retries, later calls do nothing. */
export function oneShotUnlisten(unlisten: () => unknown, options: UnlistenOptions = {}): () => void {
  const delays = options.delays ?? UNLISTEN_RETRY_DELAYS;
  const schedule = options.schedule ?? defaultSchedule;
  const onGiveUp = options.onGiveUp ?? defaultGiveUp;
  let called = false;

  const failed = (n: number, error: unknown) => {
    if (n >= delays.length) {
      onGiveUp(error);
      return;
    }
    try {
      schedule(() => attempt(n + 1), delays[n]);
    } catch (e) {
      onGiveUp(e);
    }
  };

  const attempt = (n: number) => {
    let result: unknown;
    try {
      result = unlisten();
    } catch (e) {
      failed(n, e);
      return;
    }
    if (result && typeof (result as PromiseLike<unknown>).then === 'function') {
      (result as PromiseLike<unknown>).then(undefined, (e: unknown) => failed(n, e));
    }
  };

  return () => {
    if (called) return;
    called = true;
    attempt(0);
  };
}

const SHIM_MARK = '__velmoraUnlistenShim';

interface RegistryLike {
  unregisterListener?: unknown;
  [SHIM_MARK]?: boolean;
}

/** Wraps the event plugin's private unregisterListener once so every removal gets retries. */
export function hardenUnlisten(win: unknown, options: UnlistenOptions = {}): boolean {
  const internals = (win as { __VELMORA_INTERNALS__?: { eventListeners?: RegistryLike } } | null)
    ?.__VELMORA_INTERNALS__;
  const registry = internals?.eventListeners;
  if (!registry || typeof registry.unregisterListener !== 'function') return false;
  if (registry[SHIM_MARK] === true) return true;
  const own = (registry.unregisterListener as (event: string, id: number) => unknown).bind(registry);
  try {
    registry.unregisterListener = (event: string, id: number): void => {
      oneShotUnlisten(() => own(event, id), options)();
    };
    registry[SHIM_MARK] = true;
  } catch {
    return false;
  }
  return registry.unregisterListener !== own && registry[SHIM_MARK] === true;
}

/** Emits to every window; a failure changes nothing for anyone, so it is dropped. */
export function emitEvent(name: string, payload?: unknown): void {
  emit(name, payload).catch(() => {});
}

export async function onEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const unlisten = await listen<T>(name, (ev) => handler(ev.payload));
  return oneShotUnlisten(unlisten);
}

export function onTrayAction(handler: (action: string) => void): Promise<() => void> {
  return onEvent<string>('tray:action', handler);
}

export function unlistenSafe(target: (() => unknown) | Promise<() => unknown> | null | undefined): void {
  if (!target) return;
  if (typeof target === 'function') {
    oneShotUnlisten(target)();
    return;
  }
  target.then(
    (fn) => {
      if (typeof fn === 'function') oneShotUnlisten(fn)();
    },
    () => {},
  );
}
