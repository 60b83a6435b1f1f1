// Loads the catalog chunk on the first opening of the picker and keeps it for the page's life.
import type { EmojiCatalog } from './types';

export let emojiCatalogCache: EmojiCatalog | null = null;
let pending: Promise<EmojiCatalog> | null = null;

export function loadEmojiCatalog(): Promise<EmojiCatalog> {
  if (emojiCatalogCache) return Promise.resolve(emojiCatalogCache);
  if (!pending) {
    pending = import('./catalog').then(
      (mod) => {
        // Reading the named exports keeps them in the built chunk, as the asset's format has them.
        const catalog: EmojiCatalog = { ...mod.default, meta: mod.meta, groups: mod.groups };
        emojiCatalogCache = catalog;
        pending = null;
        return catalog;
      },
      (err: unknown) => {
        // Nothing is kept, so the next opening tries again.
        pending = null;
        throw err;
      },
    );
  }
  return pending;
}
