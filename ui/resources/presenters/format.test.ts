import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lang } from './testI18n';

vi.mock('../i18n', () => import('./testI18n'));

const {
  colorFor,
  dayLabel,
  deviceActivityText,
  formatBytes,
  formatClock,
  formatListTime,
  formatTime,
  initials,
  lastSeenText,
  uiLocale,
} = await import('./format');

describe('formatBytes', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [NaN, '—'],
    [Infinity, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1,0 MB'],
    [1572864, '1,5 MB'],
    [1073741824, '1024,0 MB'],
  ])('%s → %s', (n, want) => {
    expect(formatBytes(n as number)).toBe(want);
  });

  it.each([
    ['tr', '57,2 MB', '1024,0 MB', '1024 KB'],
    ['en', '57.2 MB', '1024.0 MB', '1024 KB'],
    ['fr', '57,2 MB', '1024,0 MB', '1024 KB'],
    ['ru', '57,2 MB', '1024,0 MB', '1024 KB'],
  ])('writes sizes with the decimal mark of %s and no grouping', (code, mb, gb, kb) => {
    lang.current = code;
    try {
      expect([formatBytes(59_978_957), formatBytes(1073741824), formatBytes(1048575)]).toEqual([mb, gb, kb]);
    } finally {
      lang.current = 'tr';
    }
  });
});

describe('initials', () => {
  it.each([
    ['  ali   veli  yılmaz ', 'AV'],
    ['ilker', 'İ'],
    ['ılker', 'I'],
    ['ışık ömer', 'IÖ'],
    ['', '?'],
    ['   ', '?'],
    [undefined, '?'],
  ])('%j → %s', (name, want) => {
    expect(initials(name)).toBe(want);
  });
});

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [59.9, '00:59'],
    [65, '01:05'],
    [3600, '60:00'],
    [6000, '100:00'],
  ])('%s s → %s', (s, want) => {
    expect(formatClock(s)).toBe(want);
  });
});

describe('colorFor', () => {
  it.each([
    ['', '#6BAAB0'],
    ['abc', '#6BAAB0'],
    ['a', '#2E97A0'],
    ['ab', '#9CC7CB'],
  ])('%j → %s', (id, want) => {
    expect(colorFor(id)).toBe(want);
  });

  it('wraps the hash at 2^32 like unsigned 32-bit arithmetic', () => {
    const id = 'f47ac10b-58cc-4372-a567-0e02b2c3d479';
    let h = 0;
    for (const c of id) h = (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0;
    expect(colorFor(id)).toBe(['#6BAAB0', '#2E97A0', '#178A93', '#9CC7CB', '#116E77', '#0E5361'][h % 6]);
  });
});

describe('uiLocale', () => {
  it.each([
    ['tr', 'tr-TR'],
    ['fr', 'fr-FR'],
    ['ru', 'ru-RU'],
    ['en', 'en-US'],
    ['de', 'en-US'],
  ])('%s → %s', (l, want) => {
    lang.current = l;
    expect(uiLocale()).toBe(want);
    lang.current = 'tr';
  });
});

describe('day-relative texts', () => {
  const prevTz = process.env.TZ;
  beforeEach(() => {
    // A zone with daylight saving, so one calendar day back can be 23 or 25 hours.
    process.env.TZ = 'Europe/Berlin';
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    process.env.TZ = prevTz;
    lang.current = 'tr';
  });

  it('lists today and the future as a time, then yesterday, weekday and date', () => {
    vi.setSystemTime(new Date('2026-03-18T10:00:00+01:00'));
    expect(formatListTime('2026-03-18T08:05:00+01:00')).toBe('08:05');
    expect(formatListTime('2026-03-19T09:00:00+01:00')).toBe('09:00');
    expect(formatListTime('2026-03-17T23:59:00+01:00')).toBe('Dün');
    expect(formatListTime('2026-03-16T12:00:00+01:00')).toBe('Pzt');
    expect(formatListTime('2026-03-11T12:00:00+01:00')).toBe('11.03.26');
    expect(formatListTime('not a time')).toBe('');
    expect(formatListTime(undefined)).toBe('');
  });

  it('counts calendar days across the daylight-saving change', () => {
    // 29 March 2026 has 23 hours in Berlin.
    vi.setSystemTime(new Date('2026-03-30T00:30:00+02:00'));
    expect(formatListTime('2026-03-29T00:10:00+01:00')).toBe('Dün');
    expect(dayLabel('2026-03-29T23:50:00+02:00')).toBe('Dün');
    // 25 October 2026 has 25 hours.
    vi.setSystemTime(new Date('2026-10-26T23:50:00+01:00'));
    expect(formatListTime('2026-10-25T00:05:00+02:00')).toBe('Dün');
  });

  it('writes last-seen texts with the lower-cased day word', () => {
    vi.setSystemTime(new Date('2026-03-18T10:00:00+01:00'));
    expect(lastSeenText('2026-03-18T09:30:00+01:00')).toBe('bugün 09:30');
    expect(lastSeenText('2026-03-17T09:30:00+01:00')).toBe('dün 09:30');
    expect(lastSeenText('2026-03-15T09:30:00+01:00')).toBe('Paz 09:30');
    expect(lastSeenText('2026-02-01T09:30:00+01:00')).toBe('01/02 09:30');
  });

  it('labels day separators without a year', () => {
    vi.setSystemTime(new Date('2026-03-18T10:00:00+01:00'));
    expect(dayLabel('2026-03-18T01:00:00+01:00')).toBe('Bugün');
    expect(dayLabel('2026-03-10T12:00:00+01:00')).toBe('10 Mart Salı');
    lang.current = 'en';
    expect(dayLabel('2026-03-10T12:00:00+01:00')).toBe('Tuesday, March 10');
    expect(formatTime('2026-03-10T15:04:00+01:00')).toBe('3:04 PM');
  });

  it('words device activity', () => {
    vi.setSystemTime(new Date('2026-03-18T10:00:00+01:00'));
    expect(deviceActivityText({ isConnected: true, lastSeenAt: null })).toBe('settings:devices.activeNow');
    expect(deviceActivityText({ isConnected: false })).toBeUndefined();
    expect(deviceActivityText({ isConnected: false, lastSeenAt: 'garbage' })).toBeUndefined();
    expect(deviceActivityText({ lastSeenAt: '2026-03-17T08:00:00+01:00' })).toBe(
      'settings:devices.lastActivity{"zaman":"Dün"}',
    );
  });
});
