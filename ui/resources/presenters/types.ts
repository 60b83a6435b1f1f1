// Shapes of the server's records as the presenters read them, and of the records the views draw.

export interface SystemEventParams {
  actorName?: string;
  byName?: string;
  targetName?: string;
  name?: string;
  memberName?: string;
  action?: string;
  durationSeconds?: number;
  media?: string;
  title?: string;
  actorUserId?: string;
  targetUserId?: string;
  taskId?: string;
  [key: string]: unknown;
}

export interface SystemEvent {
  kind: string;
  params?: SystemEventParams | null;
}

export interface ConversationPeer {
  userId: string;
  name?: string;
  title?: string;
  avatarUrl?: string | null;
}

export interface ConversationGroup {
  name?: string;
  memberCount?: number;
  myRole?: string;
  avatarUrl?: string | null;
}

export interface LastMessage {
  senderId?: string;
  senderName?: string;
  type?: string;
  preview?: string;
}

export interface ConversationRecord {
  id: string;
  type: 'direct' | 'group';
  peer?: ConversationPeer | null;
  group?: ConversationGroup | null;
  pinned?: boolean;
  muted?: boolean;
  unreadMention?: boolean;
  markedUnread?: boolean;
  archived?: boolean;
  favorite?: boolean;
  mutedUntil?: string | null;
  unreadCount?: number;
  lastMessage?: LastMessage | null;
  lastActivityAt?: string;
  lastSeq?: number;
  myLastReadSeq?: number;
  minDeliveredSeq?: number;
  minReadSeq?: number;
  historyFromSeq?: number;
}

export interface ServerFile {
  fileId: string;
  name?: string;
  sizeBytes?: number;
  mime?: string;
  voice?: boolean;
  durationMs?: number;
  waveform?: number[];
}

export interface Mention {
  userId: string;
  [key: string]: unknown;
}

export type Reactions = Record<string, unknown> | unknown[];

export interface ServerMessage {
  id: string;
  seq?: number;
  senderId: string;
  senderName?: string;
  type: string;
  text?: string;
  file?: ServerFile | null;
  replyTo?: { messageId: string; senderName?: string; preview?: string; hidden?: boolean } | null;
  system?: SystemEvent | null;
  sentAt?: string;
  clientMessageId?: string;
  forwardOf?: string;
  forwardedFrom?: { senderName?: string } | null;
  editedAt?: string | null;
  deletedAt?: string | null;
  reactions?: Reactions;
  mentions?: Mention[];
}

export interface MessageRecord {
  type?: string;
  body?: string;
  deletedAt?: string | null;
  extraData?: {
    system?: SystemEvent | null;
    file?: { name?: string; mime?: string; voice?: boolean } | null;
    [key: string]: unknown;
  } | null;
  [key: string]: unknown;
}

export interface CallHistoryRecord {
  id: string;
  callId: string;
  direction: 'in' | 'out';
  outcome: string;
  media: string;
  kind?: string;
  peer?: { userId?: string | null; name?: string; title?: string } | null;
  peerNumber?: string | null;
  startedAt: string;
  durationSeconds?: number | null;
  toLabel?: string;
}

export interface DirectoryRecord {
  userId: string;
  name: string;
  title?: string;
  email?: string;
  extension?: string;
  department?: string;
  location?: string;
  statusMessage?: string;
  avatarUrl?: string | null;
  pstnEnabled?: boolean;
  pstnClientReady?: boolean;
}

export interface ActivityRow {
  id: string;
  verb: string;
  actorIds: string[];
  actorNames: string[];
  actorCount: number;
  eventAt: string;
  readAt?: string | null;
  [key: string]: unknown;
}

export interface DeviceRecord {
  isConnected?: boolean;
  lastSeenAt?: string | null;
  [key: string]: unknown;
}

export type TickState = 'read' | 'delivered' | 'sent';

export interface SeqCounters {
  minReadSeq?: number;
  minDeliveredSeq?: number;
}

export interface ChatItem {
  id: string;
  type: 'direct' | 'group';
  name: string;
  title?: string;
  initials: string;
  group: boolean;
  members?: number;
  myRole?: string;
  peerUserId?: string;
  avatarUrl?: string;
  pinned?: true;
  muted?: true;
  unreadMention?: true;
  markedUnread?: true;
  archived?: true;
  favorite?: true;
  mutedUntil?: string;
  unread?: number;
  last: string;
  time: string;
  lastSeq?: number;
  myLastReadSeq?: number;
  minDeliveredSeq?: number;
  minReadSeq?: number;
  lastActivityAt?: string;
  historyFromSeq?: number;
  // Added by the store from its presence map.
  online?: boolean;
  status?: string | null;
}

export interface MessageFileView {
  fileId: string;
  name?: string;
  size: string;
  sizeBytes?: number;
  mime?: string;
  progress: number;
  voice?: true;
  durationMs?: number;
  waveform?: number[];
}

export interface MessageView {
  id: string;
  seq?: number;
  senderId: string;
  in: boolean;
  who?: string;
  text?: string;
  file?: MessageFileView;
  img?: { fileId: string; color: string; label?: string };
  reply?: { id: string; name?: string; text?: string; hidden?: true };
  system?: SystemEvent;
  time: string;
  sentAt?: string;
  state?: TickState;
  cmid?: string;
  forwardOf?: string;
  forwardedFrom?: string;
  editedAt?: string | null;
  deletedAt?: string | null;
  reactions?: Reactions;
  mentions?: Mention[];
}

export interface CallEntry {
  id: string;
  callId: string;
  dir: 'in' | 'out' | 'missed';
  peerName: string;
  peerUserId?: string | null;
  peerTitle: string;
  kind: string;
  when: string;
  startedAtMs: number;
  dur?: string;
  outcome: string;
  pstn?: true;
  peerNumber?: string;
  toLabel?: string;
}

export interface DirectoryPerson {
  userId: string;
  name: string;
  title: string;
  email?: string;
  statusMessage?: string;
  initials: string;
  ext: string;
  dept: string;
  loc: string;
  avatarUrl?: string;
  pstnEnabled?: boolean;
  pstnClientReady?: boolean;
}
