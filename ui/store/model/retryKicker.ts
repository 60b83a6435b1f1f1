// A retrying single-flight runner: one run at a time, a kick during a run makes exactly one
// more follow it, and a failed run is retried after growing delays before it gives up.
export interface RetryKicker {
  kick(): void;
  cancel(): void;
  readonly pendingRetry: boolean;
  readonly inFlight: boolean;
}

export interface RetryKickerOptions {
  run: () => Promise<unknown>;
  isActive: () => boolean;
  delaysMs?: readonly number[];
  onGiveUp?: () => void;
}

export const RETRY_DELAYS_MS = [2000, 8000, 30000] as const;

export function createRetryKicker(options: RetryKickerOptions): RetryKicker {
  const delays = options.delaysMs ?? RETRY_DELAYS_MS;
  let generation = 0;
  let index = 0;
  let inFlight = false;
  let followUp = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const clearTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };

  const start = () => {
    if (inFlight) {
      followUp = true;
      return;
    }
    if (!options.isActive()) {
      index = 0;
      return;
    }
    inFlight = true;
    const gen = generation;
    setTimeout(() => {
      let ran: Promise<unknown>;
      try {
        ran = Promise.resolve(options.run());
      } catch (e) {
        ran = Promise.reject(e);
      }
      ran.then(
        () => finish(gen, true),
        () => finish(gen, false),
      );
    }, 0);
  };

  const finish = (gen: number, ok: boolean) => {
    inFlight = false;
    if (followUp) {
      followUp = false;
      index = 0;
      clearTimer();
      start();
      return;
    }
    if (gen !== generation) return;
    if (ok) {
      index = 0;
      return;
    }
    if (index >= delays.length) {
      index = 0;
      options.onGiveUp?.();
      return;
    }
    const delay = delays[index++];
    timer = setTimeout(() => {
      timer = null;
      start();
    }, delay);
  };

  return {
    kick() {
      clearTimer();
      index = 0;
      if (inFlight) followUp = true;
      else start();
    },
    cancel() {
      generation += 1;
      clearTimer();
      index = 0;
      followUp = false;
    },
    get pendingRetry() {
      return timer !== null;
    },
    get inFlight() {
      return inFlight;
    },
  };
}
