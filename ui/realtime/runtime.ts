// Clock, timers, random source and ids of the socket core, injectable so tests can drive time.
import { v4 as uuidv4 } from 'uuid';

export type TimerHandle = unknown;

export interface Runtime {
  now(): number;
  random(): number;
  newId(): string;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  setInterval(fn: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle): void;
}

// Globals are looked up at call time so fake timers installed later still apply.
export const defaultRuntime: Runtime = {
  now: () => Date.now(),
  random: () => Math.random(),
  newId: () => uuidv4(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof globalThis.setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof globalThis.setInterval>),
};

export function sleep(rt: Runtime, ms: number): Promise<void> {
  return new Promise((resolve) => rt.setTimeout(resolve, ms));
}

/** Settles like p, or rejects with timeoutError() when ms pass first (on the runtime's timers). */
export function withTimeout<T>(
  rt: Runtime,
  p: Promise<T>,
  ms: number,
  timeoutError: () => Error,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = rt.setTimeout(() => reject(timeoutError()), ms);
    p.then(
      (v) => {
        rt.clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        rt.clearTimeout(timer);
        reject(e);
      },
    );
  });
}
