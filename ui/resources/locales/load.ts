// One language's tables on demand: every window parses and keeps only the languages it shows,
// not all four.
import type { Language, Namespace, TextTree } from './index';

type Tables = Record<Namespace, TextTree>;

const LOADERS: Record<Language, () => Promise<{ default: Tables }>> = {
  tr: () => import('./tr'),
  en: () => import('./en'),
  fr: () => import('./fr'),
  ru: () => import('./ru'),
};

export async function loadTables(language: Language): Promise<Tables> {
  return (await LOADERS[language]()).default;
}
