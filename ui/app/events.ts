// Placeholder of the cross-window event helpers so this branch compiles; the real module replaces it.
export function emitEvent(_name: string, _payload?: unknown): void {}
export async function onEvent<T>(_name: string, _handler: (payload: T) => void): Promise<() => void> {
  return () => {};
}
export function unlistenSafe(fn: (() => void) | Promise<() => void> | null | undefined): void {
  if (typeof fn === 'function') fn();
  else if (fn) fn.then((f) => f(), () => {});
}
