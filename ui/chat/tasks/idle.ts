// Runs background work after the next frame and then when the page is idle. The Linux web view
// ships with idle callbacks turned off (WebKitGTK's "RequestIdleCallback" feature is off by
// default), so there a short timer stands in for them.
export const IDLE_TIMEOUT_MS = 1_500;
export const NO_IDLE_DELAY_MS = 200;

interface IdleHost {
  requestAnimationFrame(cb: () => void): number;
  cancelAnimationFrame(id: number): void;
  requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
  setTimeout(cb: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

/** Schedules `run` once; the returned function cancels it if it has not run yet. */
export function afterFrameThenIdle(
  run: () => void,
  host: IdleHost = window as unknown as IdleHost,
): () => void {
  let cancel = () => {};
  const frame = host.requestAnimationFrame(() => {
    if (typeof host.requestIdleCallback === 'function') {
      const id = host.requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
      cancel = () => host.cancelIdleCallback?.(id);
    } else {
      const id = host.setTimeout(run, NO_IDLE_DELAY_MS);
      cancel = () => host.clearTimeout(id);
    }
  });
  cancel = () => host.cancelAnimationFrame(frame);
  return () => cancel();
}
