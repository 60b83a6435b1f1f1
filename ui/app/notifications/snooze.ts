// The notification pause: presets, the remaining time and its labels, and the stored end.
import { translate } from '../../resources/i18n';
import { isSnoozed } from './rules';

/** The largest time a date holds: a pause until notifications are turned back on. */
export const SNOOZE_FOREVER = 8_640_000_000_000_000;
export const SNOOZE_KEY = 'velmora.snoozeUntil';
// Written by older versions; dropped on every write so it cannot outlive the new key.
export const OLD_SNOOZE_LABEL_KEY = 'velmora.snoozeLabel';

const MINUTE = 60_000;
const HOUR = 3_600_000;

export type SnoozePreset = '30' | '60' | 'today' | 'forever' | 'off';

/** End of a pause started now; null for "off", undefined for an unknown preset. */
export function snoozeUntilFor(preset: string, now: number = Date.now()): number | null | undefined {
  switch (preset) {
    case '30':
      return now + 30 * MINUTE;
    case '60':
      return now + HOUR;
    case 'today': {
      const end = new Date(now);
      end.setHours(23, 59, 59, 999);
      const t = end.getTime();
      // Late in the evening "today" would be over almost at once.
      return t - now < HOUR ? now + HOUR : t;
    }
    case 'forever':
      return SNOOZE_FOREVER;
    case 'off':
      return null;
    default:
      return undefined;
  }
}

export type SnoozeRemaining = { unit: 'forever' } | { unit: 'hours' | 'minutes'; count: number };

export function snoozeRemaining(snoozeUntil: unknown, now: number = Date.now()): SnoozeRemaining | undefined {
  if (!isSnoozed(snoozeUntil, now)) return undefined;
  const until = snoozeUntil as number;
  if (until === SNOOZE_FOREVER) return { unit: 'forever' };
  const minutes = Math.ceil((until - now) / MINUTE);
  if (minutes >= 90) return { unit: 'hours', count: Math.round(minutes / 60) };
  return { unit: 'minutes', count: Math.max(1, minutes) };
}

function labelOf(
  snoozeUntil: unknown,
  keys: { forever: string; hour: string; min: string },
  now: number,
): string | null {
  const r = snoozeRemaining(snoozeUntil, now);
  if (!r) return null;
  if (r.unit === 'forever') return translate(keys.forever);
  return translate(r.unit === 'hours' ? keys.hour : keys.min, { count: r.count });
}

export function snoozeTrayLabel(snoozeUntil: unknown, now: number = Date.now()): string | null {
  return labelOf(
    snoozeUntil,
    {
      forever: 'common:tray.snoozeUntilReopen',
      hour: 'common:tray.snoozeRemainingHour',
      min: 'common:tray.snoozeRemainingMin',
    },
    now,
  );
}

export function snoozeRailLabel(snoozeUntil: unknown, now: number = Date.now()): string | null {
  return labelOf(
    snoozeUntil,
    {
      forever: 'chat:rail.snoozeShortForever',
      hour: 'chat:rail.snoozeShortHour',
      min: 'chat:rail.snoozeShortMin',
    },
    now,
  );
}

/** A positive finite end time, or null; an end in the past is still returned. */
export function parseSnoozeUntil(value: unknown): number | null {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string') {
    if (value.trim() === '') return null;
    n = Number(value);
  } else return null;
  return Number.isFinite(n) && n > 0 ? n : null;
}

function storage(): Storage | undefined {
  return typeof localStorage === 'undefined' ? undefined : localStorage;
}

export const snoozeStore = {
  read(): number | null {
    try {
      return parseSnoozeUntil(storage()?.getItem(SNOOZE_KEY) ?? null);
    } catch {
      return null;
    }
  },
  write(value: number | null | undefined): void {
    const s = storage();
    if (!s) return;
    try {
      if (value === null || value === undefined) s.removeItem(SNOOZE_KEY);
      else s.setItem(SNOOZE_KEY, String(value));
    } catch {
      // A full or refused storage only loses the pause across a restart.
    }
    try {
      s.removeItem(OLD_SNOOZE_LABEL_KEY);
    } catch {
      // As above.
    }
  },
};
