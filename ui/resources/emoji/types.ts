export interface EmojiEntry {
  /** the emoji, fully qualified */
  e: string;
  /** Turkish name */
  n: string;
  /** search words, Turkish-locale lower case, single spaces */
  k: string;
}

export interface EmojiGroup {
  id: string;
  label: string;
  emojis: EmojiEntry[];
}

export interface EmojiCatalogMeta {
  v: number;
  source: string;
  locale: string;
  count: number;
}

export interface EmojiCatalog {
  meta: EmojiCatalogMeta;
  groups: EmojiGroup[];
}
