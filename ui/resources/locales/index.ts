// Every interface text in the four languages, all at once: for the tests and tools that read
// every table. Windows load one language at a time through ./load.
import tr from './tr';
import en from './en';
import fr from './fr';
import ru from './ru';
import type { Language, Namespace, TextTree } from './types';

export { LANGUAGES, NAMESPACES, type Language, type Namespace, type TextTree } from './types';

export const resources: Record<Language, Record<Namespace, TextTree>> = { tr, en, fr, ru };
