// Fixed choices of the settings window.
import type { IdleMinutes, LanguageSetting, MsgFontSize } from '../prefs/settings';

export const IDLE_CHOICES: readonly IdleMinutes[] = [1, 5, 15, 0];

export const FONT_SIZE_LABEL_KEYS: ReadonlyArray<readonly [MsgFontSize, string]> = [
  ['Küçük', 'settings:appearance.fontSize.small'],
  ['Normal', 'settings:appearance.fontSize.normal'],
  ['Büyük', 'settings:appearance.fontSize.large'],
];

export const LANGUAGE_CHOICES: readonly LanguageSetting[] = ['system', 'tr', 'en', 'fr', 'ru'];

export const PLATFORM_LABELS: Readonly<Record<string, string>> = {
  macos: 'Mac',
  windows: 'Windows',
  ios: 'iPhone',
  android: 'Android',
};

export const TABS = ['general', 'notif', 'privacy', 'storage', 'appearance', 'about'] as const;
export type SettingsTab = (typeof TABS)[number];

export const MSG_CACHE_SETTLE_MS = 1_200;
export const MEDIA_CACHE_SETTLE_MS = 900;

/** The idle choice a label stands for; an unknown label is 5 minutes. */
export function idleFromLabel(label: string, labelOf: (m: IdleMinutes) => string): IdleMinutes {
  return IDLE_CHOICES.find((m) => labelOf(m) === label) ?? 5;
}

export function fontSizePx(size: string): number {
  if (size === 'Küçük') return 12.5;
  if (size === 'Büyük') return 14.5;
  return 13.5;
}
