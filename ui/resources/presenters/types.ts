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
  lastUpdateSeq?: number;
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

export interface ReactionEntry {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface ServerMessage {
  id: string;
  conversationId?: string;
  seq?: number;
  senderId: string;
  senderName?: string;
  type: string;
  text?: string;
  file?: ServerFile | null;
  replyTo?: {
    messageId: string;
    senderName?: string;
    preview?: string;
    type?: string;
    hidden?: boolean;
  } | null;
  system?: SystemEvent | null;
  sentAt?: string;
  clientMessageId?: string;
  forwardOf?: string | null;
  forwardedFrom?: { senderName?: string } | null;
  editedAt?: string | null;
  deletedAt?: string | null;
  reactions?: Reactions;
  mentions?: Mention[];
}

export interface RecordFile {
  fileId?: string;
  name?: string;
  sizeBytes?: number;
  mime?: string;
  width?: number;
  height?: number;
  voice?: boolean;
  durationMs?: number;
  waveform?: number[];
}

export interface ReplyPreview {
  messageId?: string;
  senderName?: string;
  preview?: string;
  type?: string;
  hidden?: boolean;
}

export interface MessageExtraData {
  senderName?: string;
  file?: RecordFile | null;
  system?: SystemEvent | null;
  replyPreview?: ReplyPreview | null;
  mentions?: Mention[];
  forwardedFrom?: { senderName?: string } | null;
  [key: string]: unknown;
}

// A message as the front end keeps it and the message cache stores it (its JSON is the wire
// text). Records read back from storage are only as complete as what was written.
export interface MessageRecord {
  id?: string;
  convId?: string;
  seq?: number;
  senderId?: string;
  type?: string;
  body?: string;
  replyTo?: string;
  fileRef?: string;
  createdAt?: string;
  clientMessageId?: string;
  editedAt?: string | null;
  deletedAt?: string | null;
  forwardOf?: string | null;
  reactions?: ReactionEntry[];
  extraData?: MessageExtraData | null;
  updatedSeq?: number;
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

// My own messages also pass through these before the server acknowledges them.
export type MessageState = TickState | 'sending' | 'queued' | 'failed';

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
  failed?: true;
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
  state?: MessageState;
  // When the peer of a direct chat received and read my message (from its receipts).
  deliveredAt?: string;
  readAt?: string;
  cmid?: string;
  forwardOf?: string;
  forwardedFrom?: string;
  editedAt?: string | null;
  deletedAt?: string | null;
  reactions?: ReactionEntry[];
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
  // Added by the store from live presence.
  online?: boolean;
  status?: string | null;
}
