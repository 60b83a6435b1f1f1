// Runtime whose random source the test controls; time and timers stay on (fake) globals.
import { defaultRuntime, type Runtime } from '../runtime';

export function runtimeWithRandom(values: number[] | (() => number)): Runtime {
  let i = 0;
  const next = typeof values === 'function' ? values : () => values[Math.min(i++, values.length - 1)];
  return { ...defaultRuntime, random: next };
}
