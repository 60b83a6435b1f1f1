// The window's translation engine: language from the setting or the OS, fallback chains,
// per-language plural forms, plain-text placeholders, missing keys shown as their path.
import i18next, { type Resource } from 'i18next';
import { initReactI18next } from 'react-i18next';

import { loadSettings } from '../prefs/settings';
import { loadLoginTables, loadTables } from './locales/load';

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

// The languages a window shows in `lng`: itself, then its fallback chain.
function withFallbacks(lng: Language): Language[] {
  const chain =
    (FALLBACK_CHAINS as Record<string, readonly Language[] | undefined>)[lng] ?? FALLBACK_CHAINS.default;
  return [lng, ...chain.filter((l) => l !== lng)] as Language[];
}

/** What a window needs of its tables before its first frame: every text, or the sign-in window's. */
export type FirstTables = 'all' | 'login';

type Tables = Resource[string];

// Tables already loaded or on their way, by part and language; a failed load is tried again next time.
const loading: Record<FirstTables, Map<Language, Promise<Tables>>> = { all: new Map(), login: new Map() };
// Languages whose every table is in the engine, not just the sign-in window's part.
const complete = new Set<string>();

function tablesOf(lng: Language, part: FirstTables = 'all'): Promise<Tables> {
  const cache = loading[part];
  let p = cache.get(lng);
  if (!p) {
    p = (part === 'login' ? loadLoginTables(lng) : loadTables(lng)) as Promise<Tables>;
    cache.set(lng, p);
    p.catch(() => cache.delete(lng));
  }
  return p;
}

async function resourcesFor(lng: Language, part: FirstTables = 'all'): Promise<Resource> {
  const langs = withFallbacks(lng);
  const tables = await Promise.all(langs.map((l) => tablesOf(l, part)));
  return Object.fromEntries(langs.map((l, i) => [l, tables[i]]));
}

/** Starts loading the tables of the language the stored setting names, before the engine needs them. */
export function preloadLanguage(part: FirstTables = 'all'): void {
  for (const lng of withFallbacks(currentLanguage())) void tablesOf(lng, part);
}

let initOnce: Promise<void> | null = null;

// The part is what the first call asks for; later calls share its start.
export function initI18n(part: FirstTables = 'all'): Promise<void> {
  if (!initOnce) {
    initOnce = (async () => {
      i18n.use(initReactI18next);
      i18n.on('languageChanged', setDocumentLanguage);
      const lng = currentLanguage();
      let resources: Resource = {};
      try {
        resources = await resourcesFor(lng, part);
        if (part === 'all') for (const l of Object.keys(resources)) complete.add(l);
      } catch (e) {
        // Keys then show as their paths, as missing texts do.
        console.error('[i18n] çeviri tabloları yüklenemedi', e);
      }
      await i18n.init({
        resources,
        lng,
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

// Every table of `lng` and its fallbacks into the engine, merged over a part already there.
async function addTables(lng: Language): Promise<void> {
  const resources = await resourcesFor(lng);
  for (const [l, tables] of Object.entries(resources)) {
    if (complete.has(l)) continue;
    for (const [ns, tree] of Object.entries(tables)) i18n.addResourceBundle(l, ns, tree, true, true);
    complete.add(l);
  }
}

/** After a start with the sign-in window's part: the rest of the tables of the language in force. */
export async function completeTables(): Promise<void> {
  await initI18n();
  try {
    await addTables(resolveLanguage(i18n.language));
  } catch (e) {
    // The part in place stays; a language switch loads the whole tables again.
    console.error('[i18n] çeviri tabloları yüklenemedi', e);
  }
}

let switches = 0;

// Switches only when the resolved language differs from the one in force; of switches that
// overlap while tables load, the latest call wins.
export async function applyLanguage(value?: unknown): Promise<void> {
  await initI18n();
  const mine = ++switches;
  const next = resolveLanguage(value === undefined ? loadSettings().language : value);
  if (next === i18n.language) return;
  try {
    await addTables(next);
  } catch (e) {
    // Stays in the language in force rather than showing keys.
    console.error('[i18n] çeviri tabloları yüklenemedi', next, e);
    return;
  }
  if (mine === switches) await i18n.changeLanguage(next);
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
