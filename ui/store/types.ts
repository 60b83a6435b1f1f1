// The main store's type: its fields (state.ts) and every action that the store offers. Actions
// whose feature lands in a later change are declared here with their final signatures.
import type { ClientSettings } from '../prefs/settings';
import type { ActivityRow, MessageView, Mention } from '../resources/presenters';
import type {
  AppFields,
  ConfirmRequest,
  ConnState,
  DialogName,
  Tab,
  Task,
  TaskPopover,
  ToastAction,
} from './state';

export type MuteChoice = '8h' | '1w' | 'forever' | 'off';
export type SnoozePreset = '30' | '60' | 'today' | 'forever' | 'off';

export interface SessionActions {
  bootstrap(): Promise<void>;
  setAuthed(authed: boolean): void;
  wipeAllLocal(): Promise<void>;
  logout(options?: { skipApi?: boolean }): Promise<void>;
  clearMsgCache(): Promise<void>;
  clearMediaCache(): Promise<void>;
}

export interface ChatListActions {
  refreshConversations(): Promise<void>;
  /** The list's previews and made-up names again, in the language in force. */
  remakeChatTexts(): void;
  selectChat(convId: string | null): void;
  goToChatFromFile(convId: string): Promise<void>;
  selectAdjacentChat(step: 1 | -1): void;
  selectNextUnread(): void;
  markChatRead(convId?: string): void;
  markUnread(convId: string): Promise<void>;
  togglePin(convId: string): Promise<void>;
  toggleFavorite(convId: string): Promise<void>;
  toggleMute(convId: string): Promise<void>;
  setMuteDuration(convId: string, choice: MuteChoice): Promise<void>;
  setArchived(convId: string, archived: boolean): Promise<void>;
  setArchivedView(on: boolean): void;
  clearArchiveNotice(): void;
  migrateHiddenToArchive(): Promise<{ migrated: number; deferred: boolean }>;
  deleteChat(convId: string): Promise<void>;
}

export interface HistoryActions {
  loadMessages(convId: string): Promise<void>;
  loadOlderMessages(convId: string): Promise<void>;
  jumpToSearchHit(hit: { convId: string; msgId: string; seq: number }): Promise<void>;
  openChatAtSeq(convId: string, seq: number): Promise<void>;
  /** Opens a file's conversation at the message that carries it (the files tab's "go to chat"). */
  jumpToFileMessage(file: { convId: string; fileId: string; sharedAt: string }): Promise<void>;
  jumpToReply(convId: string, quotedId: string): void;
  clearJump(): void;
  setChatSearch(text: string | null): void;
  setSearchScope(scope: 'chat' | 'global'): void;
}

export interface TaskActions {
  fetchConvTasks(convId: string, options?: { force?: boolean }): Promise<void>;
  fetchDoneTasks(convId: string, options?: { more?: boolean }): Promise<void>;
  invalidateConvTasks(convId: string): void;
  resetAllTaskLists(): void;
  openTaskPopover(popover: TaskPopover): void;
  closeTaskPopover(): void;
  newTaskForSelected(pos?: { x: number; y: number }): void;
  createTask(body: {
    clientTaskId: string;
    title: string;
    dueDate?: string | null;
    assigneeUserId?: string | null;
    originSeq?: number;
  }): Promise<Task | null>;
  patchTask(convId: string, taskId: string, patch: Record<string, unknown>): Promise<Task | null>;
  refreshTask(convId: string, taskId: string): Promise<void>;
  setTaskStatus(convId: string, taskId: string, to: 'open' | 'done'): Promise<boolean>;
  deleteTask(convId: string, taskId: string): Promise<boolean>;
  restoreTask(convId: string, taskId: string): Promise<boolean>;
  openTasksPanel(convId: string, taskId?: string): void;
  clearTaskHighlight(): void;
  setDetailActiveTab(tab: string | null): void;
  fetchMyTasks(options?: { more?: boolean; force?: boolean }): Promise<void>;
  setMyTasksRole(role: 'assignee' | 'creator'): void;
  setMyTasksShowDone(on: boolean): void;
  fetchTaskCounts(): Promise<void>;
  scheduleTaskCounts(): void;
  markTasksSeen(): void;
}

export interface DirectoryActivityActions {
  /** The user's activity as the realtime connection reports it (idle lock, OS idle time). */
  setSocketActivity(activity: 'active' | 'idle'): void;
  refreshDirectory(): Promise<void>;
  refreshDirectoryOnReconnect(): Promise<void>;
  onDirectoryChanged(): void;
  setDirSel(userId: string | null): void;
  openDirectoryProfile(userId: string): void;
  refreshActivity(): Promise<void>;
  setActivityFilter(filter: 'all' | 'unread' | 'mentions'): void;
  loadMoreActivity(): Promise<void>;
  markActivityRead(ids: string[]): Promise<void>;
  markAllActivityRead(): Promise<void>;
  reconcileActivityUnread(): void;
  markActivitySeen(): void;
  openActivityRow(row: ActivityRow): void;
  applyActivityUpdate(event: unknown): void;
  onPresenceSnapshot(items: unknown[]): void;
}

export interface MessagingActions {
  sendMessage(text: string, mentions?: Mention[]): void;
  retryMessage(msgId: string): void;
  forwardTo(convIds: string[]): void;
  editMessage(convId: string, msgId: string, text: string, mentions?: Mention[]): Promise<boolean>;
  reactToMessage(convId: string, msgId: string, emoji: string): Promise<void>;
  deleteMessage(msgId: string): void;
  deleteForEveryone(convId: string, msgId: string): Promise<void>;
  setDraft(convId: string, text: string): void;
  notifyTyping(): void;
}

export interface GroupActions {
  createGroup(name: string, memberIds: string[]): Promise<void>;
  ensureChatWithPerson(userId: string): Promise<string | null>;
  openChatWithPerson(userId: string): Promise<void>;
  openSelfChat(): Promise<void>;
  addGroupMembers(convId: string, memberIds: string[], history?: unknown): Promise<void>;
  removeGroupMember(convId: string, userId: string): Promise<void>;
  makeGroupAdmin(convId: string, userId: string): Promise<void>;
  demoteGroupAdmin(convId: string, userId: string): Promise<void>;
  leaveGroup(convId: string): Promise<void>;
  renameGroup(convId: string, name: string): Promise<void>;
  fetchMembers(convId: string): Promise<void>;
}

export interface ShellActions {
  setStatus(status: 'available' | 'busy' | 'dnd'): Promise<void>;
  setStatusMessage(text: string, clearAfter?: string | number | null): Promise<void>;
  setAppearOffline(on: boolean): Promise<void>;
  applySettings(partial: Partial<ClientSettings>): void;
  setTab(tab: Tab): void;
  toggleDetail(): void;
  setDetail(open: boolean): void;
  setSwitcher(open: boolean): void;
  openDialog(dialog: DialogName | null, forwardPayload?: AppFields['forwardPayload']): void;
  openMsgInfo(message: MessageView): void;
  askConfirm(request: ConfirmRequest): void;
  closeConfirm(): void;
  setAvatarMenu(open: boolean): void;
  setReplyTo(reply: AppFields['replyTo']): void;
  setEditing(message: MessageView | null): void;
  openSharedMedia(userId: string): Promise<void>;
  setConn(conn: ConnState): void;
  showToast(text: string, options?: { action?: ToastAction; kind?: 'error' | 'ok' }): void;
  setWindowFocused(focused: boolean): void;
  setLocked(locked: boolean): void;
  setOsLocked(locked: boolean): void;
  setFullState(state: AppFields['fullState']): void;
  setPermBanner(on: boolean): void;
  setSnooze(preset: SnoozePreset): void;
  setUpdate(update: AppFields['update']): void;
  startUpdate(): Promise<void>;
  setViewer(viewer: AppFields['viewer']): void;
  queueAttach(files: unknown[], convId?: string): void;
  removeAttach(index: number): void;
  confirmAttach(caption?: string, mentions?: Mention[]): string[];
  cancelAttach(): void;
  sendFiles(
    files: unknown[],
    convId?: string,
    captions?: (string | undefined)[],
    mentions?: Mention[],
  ): string[];
  sendVoice(file: unknown, voice: { durationMs: number; waveform: number[] }, convId?: string): void;
  retryUpload(uploadId: string): void;
  /** Takes back an attachment still on its way: its message goes and nothing reaches the server. */
  cancelUpload(uploadId: string): void;
  updateMyAvatar(file: unknown): Promise<void>;
  removeMyAvatar(): Promise<void>;
  updateGroupAvatar(convId: string, file: unknown): Promise<void>;
  removeGroupAvatar(convId: string): Promise<void>;
  /** Records one legal acceptance on the server and keeps the new status in `kvkk`. */
  acceptKvkk(version: number, kind?: string, source?: string): Promise<void>;
}

// The call subsystem owns these; the store's bootstrap and reconnect steps call them.
export interface CallListActions {
  refreshCallHistory(): Promise<void>;
  refreshPstnStatus(): Promise<void>;
  /** A command of a call window (or the status bar's call item) for the running call. */
  callCmd(cmd: string, options?: { text?: string; digit?: string; targetUserId?: string }): void;
  /** Calls a person from a conversation header or the directory. */
  startCall(
    person: { userId: string; name?: string; title?: string; initials?: string },
    kind: 'audio' | 'video',
  ): Promise<void>;
  dialPstn(input: string): Promise<void>;
  clearPstnDialError(): void;
  setPstnDialError(key: string | null): void;
  setPstnParked(parked: AppFields['pstnParked']): void;
  loadMoreCallHistory(): Promise<void>;
  markCallsSeen(): void;
  deleteCallEntry(id: string): Promise<void>;
}

export type AppActions = SessionActions &
  CallListActions &
  ChatListActions &
  HistoryActions &
  TaskActions &
  DirectoryActivityActions &
  MessagingActions &
  GroupActions &
  ShellActions;

export type AppState = AppFields & AppActions;

export type SetState = (partial: Partial<AppState> | ((s: AppState) => Partial<AppState>)) => void;
export type GetState = () => AppState;
/** One slice: a feature's actions, made from the store's set and get. */
export type Slice<T> = (set: SetState, get: GetState) => T;
