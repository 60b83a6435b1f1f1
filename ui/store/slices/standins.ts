// Inert stand-ins for actions whose features land in their own changes (directory and
// activity, sending, groups, uploads, profile, calls). Each has its final signature and does
// nothing, so every caller can already be written against the store's full type.
import type { AppActions, Slice } from '../types';
import type { ShellBasicActions } from './shell';

const nothing = async () => {};

export type StandInActions = Omit<
  AppActions,
  | keyof import('../types').SessionActions
  | keyof import('../types').ChatListActions
  | keyof import('../types').HistoryActions
  | keyof import('../types').TaskActions
  | keyof ShellBasicActions
  | keyof import('./calls').CallSliceActions
>;

export const standInSlice: Slice<StandInActions> = () => ({
  setSocketActivity: () => {},
  refreshDirectory: nothing,
  refreshDirectoryOnReconnect: nothing,
  onDirectoryChanged: () => {},
  setDirSel: () => {},
  openDirectoryProfile: () => {},
  refreshActivity: nothing,
  setActivityFilter: () => {},
  loadMoreActivity: nothing,
  markActivityRead: nothing,
  markAllActivityRead: nothing,
  reconcileActivityUnread: () => {},
  markActivitySeen: () => {},
  openActivityRow: () => {},
  applyActivityUpdate: () => {},
  onPresenceSnapshot: () => {},
  sendMessage: () => {},
  retryMessage: () => {},
  forwardTo: () => {},
  editMessage: async () => false,
  reactToMessage: nothing,
  deleteMessage: () => {},
  deleteForEveryone: nothing,
  setDraft: () => {},
  notifyTyping: () => {},
  createGroup: nothing,
  ensureChatWithPerson: async () => null,
  openChatWithPerson: nothing,
  openSelfChat: nothing,
  addGroupMembers: nothing,
  removeGroupMember: nothing,
  makeGroupAdmin: nothing,
  demoteGroupAdmin: nothing,
  leaveGroup: nothing,
  renameGroup: nothing,
  fetchMembers: nothing,
  setStatus: nothing,
  setStatusMessage: nothing,
  setAppearOffline: nothing,
  applySettings: () => {},
  setTab: () => {},
  toggleDetail: () => {},
  setDetail: () => {},
  openDialog: () => {},
  openMsgInfo: () => {},
  openSharedMedia: nothing,
  setSnooze: () => {},
  startUpdate: nothing,
  queueAttach: () => {},
  removeAttach: () => {},
  confirmAttach: () => [],
  cancelAttach: () => {},
  sendFiles: () => [],
  sendVoice: () => {},
  retryUpload: () => {},
  updateMyAvatar: nothing,
  removeMyAvatar: nothing,
  updateGroupAvatar: nothing,
  removeGroupAvatar: nothing,
  acceptKvkk: nothing,
});
