// The main store's fields and their initial values.
import type { ClientSettings } from '../prefs/settings';
import type {
  ActivityRow,
  CallEntry,
  ChatItem,
  DirectoryPerson,
  MessageView,
  Mention,
} from '../resources/presenters';
import type { ReactionCue } from './model/messageView';
import type { TaskCounts, TaskRecord } from './model/tasks';

export interface MeUser {
  userId: string;
  name?: string;
  email?: string;
  avatarUrl?: string | null;
  avatarFileId?: string | null;
  statusMessage?: string | null;
  pstnEnabled?: boolean;
  mustChangePassword?: boolean;
  [key: string]: unknown;
}

export interface Tenant {
  slug: string;
  name?: string;
  policies?: { tasksEnabled?: unknown; groupHistoryDefault?: unknown; [key: string]: unknown };
  [key: string]: unknown;
}

export interface KvkkState {
  currentVersion?: unknown;
  acceptedVersion?: unknown;
  texts?: unknown[];
  [key: string]: unknown;
}

export interface Presence {
  online: boolean;
  status: string | null;
  lastSeen: string | null;
  statusMessage: string | null;
}

export interface CallState {
  phase: string;
  callId?: string | null;
  [key: string]: unknown;
}

export type Task = TaskRecord;
export type ConnState = 'reconnecting' | 'connected' | 'flash' | 'offline';
export type Tab = 'chats' | 'calls' | 'directory' | 'files' | 'activity' | 'tasks';
export type DialogName =
  'newchat' | 'addmembers' | 'forward' | 'kvkk' | 'logout' | 'msginfo' | 'profile' | 'status';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ConfirmRequest {
  title: string;
  body: string;
  actionLabel: string;
  onConfirm: () => void | Promise<void>;
}

export interface JumpTarget {
  convId: string;
  msgId: string;
  query: string;
  nonce: number;
  flashNonce: number;
}

export interface TaskPopover {
  convId: string;
  clientTaskId: string;
  pos: { x: number; y: number };
  initialTitle: string;
  originSeq?: number;
  originLabel?: string;
  suggestAssignee?: string;
}

export interface GroupMember {
  userId: string;
  [key: string]: unknown;
}

export interface AppFields {
  // Session, shell and connection.
  authed: boolean;
  splash: boolean;
  booting: boolean;
  prefs: ClientSettings;
  windowFocused: boolean;
  locked: boolean;
  osLocked: boolean;
  fullState: null | 'suspended' | 'disabled';
  permBanner: boolean;
  toast: string | null;
  toastAction: ToastAction | null;
  toastKind: 'error' | 'ok';
  update: null | 'optional' | 'forced';
  updateInfo: Record<string, unknown> | null;
  updateReady: boolean;
  updateProgress: number | null;
  updateStaged: boolean;
  snoozeUntil: number | null;
  conn: ConnState;
  // Me and the workspace.
  me: MeUser | null;
  tenant: Tenant | null;
  kvkk: KvkkState | null;
  statusMessage: string;
  myStatus: 'available' | 'busy' | 'dnd';
  // Navigation, panels and dialogs.
  tab: Tab;
  sel: string | null;
  detailOpen: boolean;
  detailInitialTab: null | 'media' | 'tasks';
  detailTabNonce: number;
  detailActiveTab: string | null;
  switcherOpen: boolean;
  dialog: DialogName | null;
  forwardPayload: { srcMsgId?: string; text?: string; label: string } | null;
  msgInfoTarget: MessageView | null;
  confirm: ConfirmRequest | null;
  avatarMenu: boolean;
  dirSel: string | null;
  archivedView: boolean;
  archiveNotice: number;
  selfDmUnavailable: boolean;
  // Conversations and people.
  chats: ChatItem[];
  unreadMarker: Record<string, number>;
  reactionCues: Record<string, ReactionCue>;
  typing: Record<string, string[]>;
  groupMembers: Record<string, GroupMember[]>;
  drafts: Record<string, string>;
  presence: Record<string, Presence>;
  directory: DirectoryPerson[];
  dirState: 'loading' | 'loaded' | 'error';
  // Messages.
  msgs: Record<string, MessageView[]>;
  loadedConvs: Record<string, boolean>;
  historyDone: Record<string, boolean>;
  loadingOlder: Record<string, boolean>;
  replyTo: { msgId: string; name: string; text: string } | null;
  editing: MessageView | null;
  chatSearch: string | null;
  searchScope: 'chat' | 'global';
  jump: JumpTarget | null;
  pendingAttach: { files: unknown[]; convId: string } | null;
  viewer: Record<string, unknown> | null;
  // Activity feed.
  activityRows: ActivityRow[];
  activityUnread: number;
  activityCursor: string | null;
  activityFilter: 'all' | 'unread' | 'mentions';
  activityLoading: boolean;
  // Tasks.
  tasksOpen: Record<string, Task[]>;
  tasksDone: Record<string, Task[]>;
  tasksDoneCursor: Record<string, string | null>;
  tasksState: Record<string, 'loading' | 'idle' | 'error'>;
  taskPopover: TaskPopover | null;
  taskHighlight: { taskId: string; nonce: number } | null;
  taskGoneNotice: number;
  myTasks: Task[] | null;
  myTasksCursor: string | null;
  myTasksState: 'idle' | 'loading' | 'error';
  myTasksStale: boolean;
  myTasksRole: 'assignee' | 'creator';
  myTasksShowDone: boolean;
  taskCounts: TaskCounts | null;
  tasksSeenAt: string | null;
  // Calls (owned by the call subsystem).
  call: CallState;
  callEndReason: string;
  callHistory: CallEntry[];
  callCursor: string | null;
  callsSeenAt: number;
  pstnStatus: Record<string, unknown> | null;
  pstnDialError: string | null;
  pstnParked: Record<string, unknown> | null;
}

export type { Mention };

export interface StoredInitials {
  prefs: ClientSettings;
  snoozeUntil: number | null;
  drafts: Record<string, string>;
  tasksSeenAt: string | null;
  callsSeenAt: number;
  call: CallState;
  /** The app lock a previous page left in force. */
  locked?: boolean;
}

// The fields a sign-out puts back to their initial values; the rest are kept.
export const RESET_ON_LOGOUT = [
  'authed',
  'chats',
  'msgs',
  'loadedConvs',
  'directory',
  'callHistory',
  'pstnStatus',
  'pstnDialError',
  'pstnParked',
  'activityRows',
  'activityUnread',
  'activityCursor',
  'activityFilter',
  'activityLoading',
  'groupMembers',
  'presence',
  'typing',
  'unreadMarker',
  'reactionCues',
  'me',
  'tenant',
  'kvkk',
  'sel',
  'dialog',
  'detailOpen',
  'conn',
  'historyDone',
  'loadingOlder',
  'dirState',
  'callCursor',
  'viewer',
  'pendingAttach',
  'replyTo',
  'editing',
  'chatSearch',
  'searchScope',
  'jump',
  'archivedView',
  'archiveNotice',
  'tasksOpen',
  'tasksDone',
  'tasksDoneCursor',
  'tasksState',
  'taskPopover',
  'taskHighlight',
  'taskGoneNotice',
  'detailInitialTab',
  'detailTabNonce',
  'tab',
  'detailActiveTab',
  'myTasks',
  'myTasksCursor',
  'myTasksState',
  'myTasksStale',
  'myTasksRole',
  'myTasksShowDone',
  'taskCounts',
  // A confirmation raised before the sign-out must not run as the next user.
  'confirm',
] as const satisfies readonly (keyof AppFields)[];

export function initialFields(stored: StoredInitials): AppFields {
  return {
    authed: false,
    splash: true,
    booting: true,
    prefs: stored.prefs,
    windowFocused: true,
    locked: stored.locked ?? false,
    osLocked: false,
    fullState: null,
    permBanner: false,
    toast: null,
    toastAction: null,
    toastKind: 'error',
    update: null,
    updateInfo: null,
    updateReady: false,
    updateProgress: null,
    updateStaged: false,
    snoozeUntil: stored.snoozeUntil,
    conn: 'reconnecting',
    me: null,
    tenant: null,
    kvkk: null,
    statusMessage: '',
    myStatus: 'available',
    tab: 'chats',
    sel: null,
    detailOpen: false,
    detailInitialTab: null,
    detailTabNonce: 0,
    detailActiveTab: null,
    switcherOpen: false,
    dialog: null,
    forwardPayload: null,
    msgInfoTarget: null,
    confirm: null,
    avatarMenu: false,
    dirSel: null,
    archivedView: false,
    archiveNotice: 0,
    selfDmUnavailable: false,
    chats: [],
    unreadMarker: {},
    reactionCues: {},
    typing: {},
    groupMembers: {},
    drafts: stored.drafts,
    presence: {},
    directory: [],
    dirState: 'loading',
    msgs: {},
    loadedConvs: {},
    historyDone: {},
    loadingOlder: {},
    replyTo: null,
    editing: null,
    chatSearch: null,
    searchScope: 'chat',
    jump: null,
    pendingAttach: null,
    viewer: null,
    activityRows: [],
    activityUnread: 0,
    activityCursor: null,
    activityFilter: 'all',
    activityLoading: false,
    tasksOpen: {},
    tasksDone: {},
    tasksDoneCursor: {},
    tasksState: {},
    taskPopover: null,
    taskHighlight: null,
    taskGoneNotice: 0,
    myTasks: null,
    myTasksCursor: null,
    myTasksState: 'idle',
    myTasksStale: false,
    myTasksRole: 'assignee',
    myTasksShowDone: false,
    taskCounts: null,
    tasksSeenAt: stored.tasksSeenAt,
    call: stored.call,
    callEndReason: 'ended',
    callHistory: [],
    callCursor: null,
    callsSeenAt: stored.callsSeenAt,
    pstnStatus: null,
    pstnDialError: null,
    pstnParked: null,
  };
}
