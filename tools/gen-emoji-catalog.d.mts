import type { EmojiCatalog } from '../ui/resources/emoji/types';
export const SOURCE: string;
export const OUTPUT: string;
export const NAME_MAX: number;
export const WORDS_MAX: number;
export const GROUPS: [string, string][];
export function buildCatalog(): EmojiCatalog;
export function writeCatalog(path?: string): EmojiCatalog;
export default writeCatalog;
