// Names, sizes, times, durations and placeholder colours in the interface language.
import { currentLanguage, translate } from '../i18n';
import { upperTr } from '../text';
import type { DeviceRecord } from './types';

export const PLACEHOLDER_COLORS = ['#6BAAB0', '#2E97A0', '#178A93', '#9CC7CB', '#116E77', '#0E5361'] as const;
export const DAY_MS = 86_400_000;
const KB = 1024;
const MB = 1_048_576;

const LOCALES: Record<string, string> = { tr: 'tr-TR', fr: 'fr-FR', ru: 'ru-RU' };

export function uiLocale(): string {
  return LOCALES[currentLanguage()] ?? 'en-US';
}

export function initials(name: string | null | undefined): string {
  const words = typeof name === 'string' ? name.trim().split(/\s+/).filter(Boolean) : [];
  const letters = words
    .slice(0, 2)
    .map((w) => Array.from(w)[0])
    .join('');
  return letters ? upperTr(letters) : '?';
}

const sizeFormats = new Map<string, Intl.NumberFormat>();

// The language's decimal mark ("57,2" in Turkish, "57.2" in English); no grouping, so a size
// reads the same in every language but for that mark. The units are the same everywhere.
function sizeNumber(n: number, decimals: 0 | 1): string {
  const key = `${uiLocale()}|${decimals}`;
  let f = sizeFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(uiLocale(), {
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals,
      useGrouping: false,
    });
    sizeFormats.set(key, f);
  }
  return f.format(n);
}

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  if (bytes >= MB) return `${sizeNumber(bytes / MB, 1)} MB`;
  if (bytes >= KB) return `${sizeNumber(Math.round(bytes / KB), 0)} KB`;
  return `${sizeNumber(bytes, 0)} B`;
}

function parse(iso: string | null | undefined): Date | null {
  if (typeof iso !== 'string' || iso === '') return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function localDayStart(date: Date | number): number {
  const d = new Date(date);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Whole calendar days back from today; rounding absorbs days of 23 or 25 hours.
export function dayDistance(d: Date, now: Date = new Date()): number {
  return Math.round((localDayStart(now) - localDayStart(d)) / DAY_MS);
}

// Making a formatter costs far more than formatting with one, and a conversation's first page
// formats every message's time: one formatter per language and option set is kept.
const formatters = new Map<string, Intl.DateTimeFormat>();

function fmt(d: Date, opts: Intl.DateTimeFormatOptions, locale = uiLocale()): string {
  const key = `${locale}|${JSON.stringify(opts)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, opts);
    formatters.set(key, f);
  }
  return f.format(d);
}

/** `d` in the interface's language, through the formatter kept for these options. */
export function formatDate(d: Date, opts: Intl.DateTimeFormatOptions): string {
  return fmt(d, opts);
}

const shortTime = (d: Date) => fmt(d, { timeStyle: 'short' });
const shortWeekday = (d: Date) => fmt(d, { weekday: 'short' });

export function formatTime(iso: string | null | undefined): string {
  const d = parse(iso);
  return d ? shortTime(d) : '';
}

export function formatListTime(iso: string | null | undefined): string {
  const d = parse(iso);
  if (!d) return '';
  const r = dayDistance(d);
  if (r <= 0) return shortTime(d);
  if (r === 1) return translate('common:date.yesterday');
  if (r <= 6) return shortWeekday(d);
  return fmt(d, { day: '2-digit', month: '2-digit', year: '2-digit' });
}

export function lastSeenText(iso: string | null | undefined): string {
  const d = parse(iso);
  if (!d) return '';
  const r = dayDistance(d);
  const time = shortTime(d);
  if (r <= 0) return `${translate('common:date.today').toLocaleLowerCase(uiLocale())} ${time}`;
  if (r === 1) return `${translate('common:date.yesterday').toLocaleLowerCase(uiLocale())} ${time}`;
  if (r <= 6) return `${shortWeekday(d)} ${time}`;
  return `${fmt(d, { day: '2-digit', month: '2-digit' })} ${time}`;
}

export function dayLabel(iso: string | null | undefined): string {
  const d = parse(iso);
  if (!d) return '';
  const r = dayDistance(d);
  if (r <= 0) return translate('common:date.today');
  if (r === 1) return translate('common:date.yesterday');
  return fmt(d, { weekday: 'long', day: 'numeric', month: 'long' });
}

export function deviceActivityText(device: DeviceRecord): string | undefined {
  if (device.isConnected === true) return translate('settings:devices.activeNow');
  if (!device.lastSeenAt) return undefined;
  const zaman = formatListTime(device.lastSeenAt);
  return zaman ? translate('settings:devices.lastActivity', { zaman }) : undefined;
}

export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const mm = String(Math.floor(s / 60)).padStart(2, '0');
  const ss = String(Math.floor(s % 60)).padStart(2, '0');
  return `${mm}:${ss}`;
}

// The day part of call-history rows is always in the Turkish numeric form.
export function callDayPart(d: Date): string {
  const r = dayDistance(d);
  if (r <= 0) return translate('common:date.today');
  if (r === 1) return translate('common:date.yesterday');
  return fmt(d, { day: '2-digit', month: '2-digit' }, 'tr-TR');
}

export function colorFor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) % 4294967296;
  return PLACEHOLDER_COLORS[h % PLACEHOLDER_COLORS.length];
}

export { parse as parseTime };
