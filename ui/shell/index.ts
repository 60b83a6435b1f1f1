// Placeholder for the shell bridge; the real module replaces this file.
export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;

export async function invoke<T = unknown>(cmd: string, _args?: unknown): Promise<T> {
  throw new Error(`shell unavailable: ${cmd}`);
}

export async function listen<T = unknown>(_event: string, _handler: EventHandler<T>): Promise<() => void> {
  return () => {};
}

export async function emit(_event: string, _payload?: unknown): Promise<void> {}

export async function emitTo(_target: string, _event: string, _payload?: unknown): Promise<void> {}

export function currentLabel(): string {
  return 'main';
}
