// Stand-in translation engine for the presenter tests: a key with its placeholders, in a chosen language.
export const lang = { current: 'tr' };
export function translate(key: string, vars?: Record<string, unknown>): string {
  if (key === 'common:date.today') return lang.current === 'en' ? 'Today' : 'Bugün';
  if (key === 'common:date.yesterday') return lang.current === 'en' ? 'Yesterday' : 'Dün';
  return vars ? `${key}${JSON.stringify(vars)}` : key;
}
export function currentLanguage(): string {
  return lang.current;
}
