// Loads the catalog chunk on the first opening of the picker and keeps it for the page's life.
import type { EmojiCatalog } from './types';

export let emojiCatalogCache: EmojiCatalog | null = null;
let pending: Promise<EmojiCatalog> | null = null;

export function loadEmojiCatalog(): Promise<EmojiCatalog> {
  if (emojiCatalogCache) return Promise.resolve(emojiCatalogCache);
  if (!pending) {
    pending = import('./catalog').then(
      (mod) => {
        emojiCatalogCache = mod.default;
        pending = null;
        return mod.default;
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
