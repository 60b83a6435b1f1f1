// Every interface text in the four languages, all at once: for the tests and tools that read
// every table. Windows load one language at a time through ./load.
import tr from './tr';
import en from './en';
import fr from './fr';
import ru from './ru';

export const LANGUAGES = ['tr', 'en', 'fr', 'ru'] as const;
export type Language = (typeof LANGUAGES)[number];

export const NAMESPACES = ['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors'] as const;
export type Namespace = (typeof NAMESPACES)[number];

export interface TextTree {
  readonly [key: string]: string | TextTree;
}

export const resources: Record<Language, Record<Namespace, TextTree>> = { tr, en, fr, ru };
