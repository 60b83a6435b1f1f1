// One language's tables on demand: every window parses and keeps only the languages it shows,
// not all four. The sign-in window first loads just the part it draws (`loadLoginTables`).
import type { Language, LoginTables, Tables } from './types';

const LOADERS: Record<Language, () => Promise<{ default: Tables }>> = {
  tr: () => import('./tr'),
  en: () => import('./en'),
  fr: () => import('./fr'),
  ru: () => import('./ru'),
};

const LOGIN_LOADERS: Record<Language, () => Promise<{ default: LoginTables }>> = {
  tr: () => import('./login/tr'),
  en: () => import('./login/en'),
  fr: () => import('./login/fr'),
  ru: () => import('./login/ru'),
};

export async function loadTables(language: Language): Promise<Tables> {
  return (await LOADERS[language]()).default;
}

/** The sign-in window's texts only; `loadTables` holds them too. */
export async function loadLoginTables(language: Language): Promise<LoginTables> {
  return (await LOGIN_LOADERS[language]()).default;
}
