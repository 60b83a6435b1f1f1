// The chat list: refresh and merge, selection, read marks and the per-conversation flags.
import type { ChatListActions, Slice } from '../types';

export const chatsSlice: Slice<ChatListActions> = () => ({
  refreshConversations: async () => {},
  selectChat: () => {},
  goToChatFromFile: async () => {},
  selectAdjacentChat: () => {},
  selectNextUnread: () => {},
  markChatRead: () => {},
  markUnread: async () => {},
  togglePin: async () => {},
  toggleFavorite: async () => {},
  toggleMute: async () => {},
  setMuteDuration: async () => {},
  setArchived: async () => {},
  setArchivedView: () => {},
  clearArchiveNotice: () => {},
  migrateHiddenToArchive: async () => ({ migrated: 0, deferred: false }),
  deleteChat: async () => {},
});
