// Placeholder of the translation engine so this branch compiles; the real module replaces it.
export function translate(key: string, _vars?: Record<string, unknown>): string {
  return key;
}
export function currentLanguage(): string {
  return 'tr';
}
