// The emoji catalog; built by tools/gen-emoji-catalog.mjs and loaded on demand as its own chunk.
import data from '../../generated/emoji-data.json';
import type { EmojiCatalog } from './types';

const catalog = data as EmojiCatalog;

export const meta = catalog.meta;
export const groups = catalog.groups;
export default catalog;
