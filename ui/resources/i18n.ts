// The window's translation engine: language from the setting or the OS, fallback chains,
// per-language plural forms, plain-text placeholders, missing keys shown as their path.
import i18next, { type Resource } from 'i18next';
import { initReactI18next } from 'react-i18next';

import { loadSettings } from '../app/settings';
import { resources } from './locales';

export type Language = 'tr' | 'en' | 'fr' | 'ru';

export const TRANSLATION_NAMESPACES = [
  'common',
  'chat',
  'calls',
  'settings',
  'auth',
  'notifications',
  'errors',
] as const;
export type TranslationNamespace = (typeof TRANSLATION_NAMESPACES)[number];

export const FALLBACK_CHAINS = {
  fr: ['en', 'tr'],
  ru: ['en', 'tr'],
  default: ['tr'],
};

export const i18n = i18next.createInstance();

// The OS's preferred language as the web view reports it; none outside a web view.
export function osLanguage(): string | undefined {
  if (typeof navigator === 'undefined') return undefined;
  const tag = navigator.language;
  return typeof tag === 'string' ? tag : undefined;
}

function tagIs(tag: string, code: string): boolean {
  if (tag.slice(0, 2).toLowerCase() !== code) return false;
  return tag.length === 2 || !/[A-Za-z0-9]/.test(tag[2]);
}

// osTag left out reads the OS; null means there is none.
export function resolveLanguage(setting: unknown, osTag: string | null | undefined = osLanguage()): Language {
  if (setting === 'tr' || setting === 'en' || setting === 'fr' || setting === 'ru') return setting;
  const tag = (osTag ?? '').trim();
  for (const code of ['tr', 'fr', 'ru'] as const) if (tagIs(tag, code)) return code;
  return 'en';
}

export function currentLanguage(): Language {
  return resolveLanguage(loadSettings().language);
}

function setDocumentLanguage(lng: string): void {
  if (typeof document !== 'undefined' && document.documentElement) document.documentElement.lang = lng;
}

let initOnce: Promise<void> | null = null;

export function initI18n(): Promise<void> {
  if (!initOnce) {
    initOnce = (async () => {
      i18n.use(initReactI18next);
      i18n.on('languageChanged', setDocumentLanguage);
      await i18n.init({
        resources: resources as Resource,
        lng: currentLanguage(),
        fallbackLng: FALLBACK_CHAINS,
        ns: [...TRANSLATION_NAMESPACES],
        defaultNS: 'common',
        keySeparator: '.',
        nsSeparator: ':',
        pluralSeparator: '_',
        // An empty text in a table is a text like any other, not a gap to fill from another language.
        returnEmptyString: true,
        // Values are plain text; views escape when rendering, native consumers escape for themselves.
        interpolation: { escapeValue: false, skipOnVariables: true },
        saveMissing: false,
        missingKeyHandler: false,
        initAsync: false,
      });
      setDocumentLanguage(i18n.language);
    })();
  }
  return initOnce;
}

// Switches only when the resolved language differs from the one in force.
export async function applyLanguage(value?: unknown): Promise<void> {
  await initI18n();
  const next = resolveLanguage(value === undefined ? loadSettings().language : value);
  if (next !== i18n.language) await i18n.changeLanguage(next);
}

export type TranslateValues = Record<string, unknown>;

export function translate(key: string, values?: TranslateValues): string {
  return (i18n.t as unknown as (k: string, o?: TranslateValues) => string)(key, values);
}

/** Calls the handler after every change of the UI language; returns the unsubscription. */
export function onLanguageChanged(handler: (language: string) => void): () => void {
  i18n.on('languageChanged', handler);
  return () => i18n.off('languageChanged', handler);
}
