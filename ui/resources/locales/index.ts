// Placeholder for the translation tables; the real module replaces this file.
export const NAMESPACES = ['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors'] as const;

type Tables = Record<string, Record<string, unknown>>;
const empty = (): Tables => Object.fromEntries(NAMESPACES.map((ns) => [ns, {}]));

export const resources: Record<'tr' | 'en' | 'fr' | 'ru', Tables> = {
  tr: empty(),
  en: empty(),
  fr: empty(),
  ru: empty(),
};
