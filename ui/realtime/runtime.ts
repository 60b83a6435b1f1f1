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
