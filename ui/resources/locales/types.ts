// The languages, namespaces and the shape of a translation table, shared by the tables and their loaders.
export const LANGUAGES = ['tr', 'en', 'fr', 'ru'] as const;
export type Language = (typeof LANGUAGES)[number];

export const NAMESPACES = ['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors'] as const;
export type Namespace = (typeof NAMESPACES)[number];

export interface TextTree {
  readonly [key: string]: string | TextTree;
}

export type Tables = Record<Namespace, TextTree>;
export type LoginNamespace = 'common' | 'chat' | 'auth';
export type LoginTables = Record<LoginNamespace, TextTree>;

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
