// One language's tables on demand: every window parses and keeps only the languages it shows,
// not all four. The sign-in window first loads just the part it draws (`loadLoginTables`).
import type { Language, Namespace, TextTree } from './index';

type Tables = Record<Namespace, TextTree>;

const LOADERS: Record<Language, () => Promise<{ default: Tables }>> = {
  tr: () => import('./tr'),
  en: () => import('./en'),
  fr: () => import('./fr'),
  ru: () => import('./ru'),
};

export type LoginNamespace = 'common' | 'chat' | 'auth';
export type LoginTables = Record<LoginNamespace, TextTree>;

const LOGIN_LOADERS: Record<Language, () => Promise<{ default: LoginTables }>> = {
  tr: () => import('./login/tr'),
  en: () => import('./login/en'),
  fr: () => import('./login/fr'),
  ru: () => import('./login/ru'),
};

/** A language's whole tables, in the namespaces' order: the sign-in window's part and the rest. */
export function withLoginPart(first: LoginTables, rest: Omit<Tables, 'common' | 'auth'>): Tables {
  const { chat, calls, settings, notifications, errors } = rest;
  return {
    common: first.common,
    chat: { ...chat, ...first.chat },
    calls,
    settings,
    auth: first.auth,
    notifications,
    errors,
  };
}

export async function loadTables(language: Language): Promise<Tables> {
  return (await LOADERS[language]()).default;
}

/** The sign-in window's texts only; `loadTables` holds them too. */
export async function loadLoginTables(language: Language): Promise<LoginTables> {
  return (await LOGIN_LOADERS[language]()).default;
}
