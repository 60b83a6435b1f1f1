import { beforeEach, describe, expect, it } from 'vitest';
import {
  CRASH_RELOAD_KEY,
  claimCrashReload,
  countsAsCrash,
  crashDecision,
  isCallPhaseLive,
  windowKind,
  type CrashSource,
  type WindowKind,
} from './crash';

describe('crashDecision', () => {
  const sources: CrashSource[] = ['render', 'global-error', 'unhandledrejection'];
  const rows: Array<[WindowKind, boolean, CrashSource, boolean, string]> = [];
  for (const source of sources) {
    rows.push(['call', true, source, true, source === 'render' ? 'fallback' : 'ignore']);
    rows.push(['call', true, source, false, source === 'render' ? 'fallback' : 'ignore']);
    for (const [kind, live] of [
      ['call', false],
      ['standard', false],
      ['standard', true],
    ] as const) {
      rows.push([kind, live, source, true, 'auto-reload']);
      rows.push([kind, live, source, false, 'fallback']);
    }
  }

  it.each(rows)('%s window, live %s, %s, claim free %s → %s', (kind, live, source, free, decision) => {
    let claimed = 0;
    const got = crashDecision(kind, live, source, () => (claimed++, free));
    expect(got).toBe(decision);
    // A live call never spends the one reload.
    expect(claimed).toBe(kind === 'call' && live ? 0 : 1);
  });
});

describe('crash inputs', () => {
  it.each([
    ['call-video', 'call'],
    ['call-toast', 'call'],
    ['main', 'standard'],
    ['caller', 'standard'],
    ['', 'standard'],
  ])('windowKind(%s) = %s', (label, kind) => expect(windowKind(label)).toBe(kind));

  it.each([
    [null, false],
    [undefined, false],
    ['idle', false],
    ['ended', false],
    ['active', true],
    ['incoming', true],
    ['outgoing', true],
  ])('phase %s live %s', (phase, live) => expect(isCallPhaseLive(phase)).toBe(live));

  const abort = new Error('stop');
  abort.name = 'AbortError';
  it.each([
    [new Error('x'), true],
    [new TypeError('x'), true],
    [abort, false],
    ['Command x not found', false],
    [{ name: 'Error', message: 'plain object' }, false],
    [undefined, false],
  ])('countsAsCrash(%o) = %s', (value, counts) => expect(countsAsCrash(value)).toBe(counts));
});

describe('claimCrashReload', () => {
  beforeEach(() => sessionStorage.clear());

  it('claims once and records the time', () => {
    expect(claimCrashReload(1234)).toBe(true);
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBe('1234');
    expect(claimCrashReload(5678)).toBe(false);
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBe('1234');
  });

  it('fails when the storage fails, so crashes never loop', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {},
    };
    expect(claimCrashReload(1, broken)).toBe(false);
    expect(claimCrashReload(1, null)).toBe(false);
  });
});
