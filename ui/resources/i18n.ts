// Placeholder for the translation engine; replaced by the real module.
export async function initI18n(): Promise<void> {}

export function applyLanguage(_language?: unknown): void {}

export function translate(key: string, _values?: Record<string, unknown>): string {
  return key;
}
