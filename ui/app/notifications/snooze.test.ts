import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../../resources/i18n';
import {
  OLD_SNOOZE_LABEL_KEY,
  SNOOZE_FOREVER,
  SNOOZE_KEY,
  parseSnoozeUntil,
  snoozeRailLabel,
  snoozeRemaining,
  snoozeStore,
  snoozeTrayLabel,
  snoozeUntilFor,
} from './snooze';

// A fixed zone with a DST change; Node picks up a TZ assigned at run time.
process.env.TZ = 'Europe/Berlin';
const at = (h: number, m: number, s = 0, ms = 0) => new Date(2026, 2, 10, h, m, s, ms).getTime();
const MIN = 60_000;

beforeAll(async () => {
  await applyLanguage('tr');
});

describe('snoozeUntilFor', () => {
  it.each([
    ['30', at(10, 0), at(10, 30)],
    ['60', at(10, 0), at(11, 0)],
    ['today', at(10, 0), at(23, 59, 59, 999)],
    ['today', at(22, 59, 59, 999), at(23, 59, 59, 999)],
    ['today', at(23, 30), new Date(2026, 2, 11, 0, 30).getTime()],
    ['forever', at(10, 0), SNOOZE_FOREVER],
    ['off', at(10, 0), null],
    ['tomorrow', at(10, 0), undefined],
  ])('%s at %s', (preset, now, expected) => {
    expect(snoozeUntilFor(preset, now)).toBe(expected);
  });

  it('keeps local wall-clock time across a DST change', () => {
    // Europe/Berlin springs forward on 29 March 2026.
    const now = new Date(2026, 2, 29, 1, 0).getTime();
    const end = snoozeUntilFor('today', now) as number;
    const d = new Date(end);
    expect([d.getDate(), d.getHours(), d.getMinutes()]).toEqual([29, 23, 59]);
  });
});

describe('snoozeRemaining and labels', () => {
  const now = at(10, 0);
  it.each([
    [now + 150 * MIN, { unit: 'hours', count: 3 }, '3 sa kaldı'],
    [now + 90 * MIN, { unit: 'hours', count: 2 }, '2 sa kaldı'],
    [now + 89 * MIN, { unit: 'minutes', count: 89 }, '89 dk kaldı'],
    [now + 20_000, { unit: 'minutes', count: 1 }, '1 dk kaldı'],
    [SNOOZE_FOREVER, { unit: 'forever' }, 'Tekrar açana kadar'],
    [now - 1, undefined, null],
    [null, undefined, null],
  ])('%s', (until, remaining, trayText) => {
    expect(snoozeRemaining(until, now)).toEqual(remaining);
    const tray = snoozeTrayLabel(until, now);
    const rail = snoozeRailLabel(until, now);
    if (remaining === undefined) {
      expect([tray, rail]).toEqual([null, null]);
    } else {
      expect(tray).toBe(trayText);
      expect(rail).toBeTruthy();
    }
  });
});

describe('stored end', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['', null],
    ['abc', null],
    [-5, null],
    [0, null],
    ['1700000000000', 1_700_000_000_000],
    [1_700_000_000_000, 1_700_000_000_000],
    [{}, null],
    [Infinity, null],
  ])('parseSnoozeUntil(%j)', (value, expected) => {
    expect(parseSnoozeUntil(value)).toBe(expected);
  });

  it('every write drops the old label key; null removes the end', () => {
    localStorage.setItem(OLD_SNOOZE_LABEL_KEY, '30 dk');
    snoozeStore.write(1234);
    expect(localStorage.getItem(SNOOZE_KEY)).toBe('1234');
    expect(localStorage.getItem(OLD_SNOOZE_LABEL_KEY)).toBeNull();
    expect(snoozeStore.read()).toBe(1234);
    localStorage.setItem(OLD_SNOOZE_LABEL_KEY, 'x');
    snoozeStore.write(null);
    expect(localStorage.getItem(SNOOZE_KEY)).toBeNull();
    expect(localStorage.getItem(OLD_SNOOZE_LABEL_KEY)).toBeNull();
    expect(snoozeStore.read()).toBeNull();
  });
});
