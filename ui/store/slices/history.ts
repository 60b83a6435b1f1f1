// Message history: the first page from the cache then the server, older pages, and jumps.
import type { HistoryActions, Slice } from '../types';

export const historySlice: Slice<HistoryActions> = () => ({
  loadMessages: async () => {},
  loadOlderMessages: async () => {},
  jumpToSearchHit: async () => {},
  openChatAtSeq: async () => {},
  jumpToReply: () => {},
  clearJump: () => {},
  setChatSearch: () => {},
  setSearchScope: () => {},
});
