import { describe, expect, it, vi } from 'vitest';
import { DAY_MS, createOncePerDay, isDayDue } from './daily';

const HOUR = 3_600_000;
const T0 = 1_700_000_000_000;

describe('isDayDue', () => {
  it.each([
    [null, T0, true],
    [T0, T0 + 23 * HOUR, false],
    [T0, T0 + DAY_MS - 1, false],
    [T0, T0 + DAY_MS, true],
    [T0, T0 - 1, true],
  ])('last %s, now %s → %s', (last, now, due) => {
    expect(isDayDue(last, now)).toBe(due);
  });
});

describe('runOncePerDay', () => {
  it('runs when due, counts only successes', async () => {
    const run = createOncePerDay();
    const ok = vi.fn(async () => {});
    expect(await run(ok, T0)).toBe(true);
    expect(await run(ok, T0 + 23 * HOUR)).toBe(false);
    expect(ok).toHaveBeenCalledTimes(1);
    expect(await run(ok, T0 + DAY_MS)).toBe(true);
    expect(await run(ok, T0 - HOUR)).toBe(true); // clock set back
    expect(ok).toHaveBeenCalledTimes(3);
  });

  it('a failed run is run again on the next call', async () => {
    const run = createOncePerDay();
    expect(await run(async () => Promise.reject(new Error('x')), T0)).toBe(false);
    expect(await run(async () => {}, T0 + 1)).toBe(true);
  });

  it('admits one run at a time', async () => {
    const run = createOncePerDay();
    let release!: () => void;
    const slow = run(() => new Promise<void>((r) => (release = r)), T0);
    const other = vi.fn(async () => {});
    expect(await run(other, T0)).toBe(false);
    expect(other).not.toHaveBeenCalled();
    release();
    expect(await slow).toBe(true);
  });
});
