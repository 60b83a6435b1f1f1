export { EmojiPicker, EMOJI_GROUP_ICONS, RECENTS_TAB, type EmojiPickerProps } from './EmojiPicker';
export { loadEmojiCatalog, emojiCatalogCache } from './load';
export { searchEmoji, EMOJI_SEARCH_LIMIT } from './search';
export {
  readEmojiRecents,
  pushEmojiRecent,
  bumpRecent,
  EMOJI_RECENTS_MAX,
  EMOJI_RECENTS_KEY,
} from './recents';
export type { EmojiCatalog, EmojiEntry, EmojiGroup, EmojiCatalogMeta } from './types';
