// Placeholder of the shell's script interface so this branch compiles; the real module replaces it.
export type UnlistenFn = () => void;
export async function invoke<T = unknown>(_cmd: string, _args?: unknown): Promise<T> {
  throw new Error('shell not available');
}
export async function listen<T>(_event: string, _handler: (e: { payload: T }) => void): Promise<UnlistenFn> {
  return () => {};
}
export async function emit(_event: string, _payload?: unknown): Promise<void> {}
export async function emitTo(_label: string, _event: string, _payload?: unknown): Promise<void> {}
export function currentLabel(): string {
  return 'main';
}
