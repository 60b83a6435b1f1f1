// Server records to the records the views draw: chat list, messages, call history, directory.
import { formatPhoneDisplay } from './phone';
import { translate } from '../i18n';
import { firstWord } from './activity';
import {
  callDayPart,
  colorFor,
  formatBytes,
  formatClock,
  formatListTime,
  formatTime,
  initials,
  parseTime,
} from './format';
import { systemEventText } from './systemEvents';
import type {
  CallEntry,
  CallHistoryRecord,
  ChatItem,
  ConversationRecord,
  DirectoryPerson,
  DirectoryRecord,
  MessageView,
  ReactionEntry,
  SeqCounters,
  ServerMessage,
  SystemEvent,
  TickState,
} from './types';

export function toDirectoryPerson(rec: DirectoryRecord): DirectoryPerson {
  const p: DirectoryPerson = {
    userId: rec.userId,
    name: rec.name,
    email: rec.email,
    statusMessage: rec.statusMessage,
    title: rec.title || '',
    initials: initials(rec.name),
    ext: rec.extension || '—',
    dept: rec.department || '—',
    loc: rec.location || '—',
  };
  if (rec.avatarUrl) p.avatarUrl = rec.avatarUrl;
  if ('pstnEnabled' in rec) p.pstnEnabled = rec.pstnEnabled;
  if ('pstnClientReady' in rec) p.pstnClientReady = rec.pstnClientReady;
  return p;
}

function parseSystemPreview(text: string): SystemEvent | null {
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as SystemEvent) : null;
  } catch {
    return null;
  }
}

export function conversationPreview(conv: ConversationRecord, myUserId: string): string {
  const last = conv.lastMessage;
  if (!last) return translate(conv.type === 'group' ? 'chat:preview.groupStart' : 'chat:preview.newChat');
  const preview = last.preview ?? '';
  if (last.type === 'system') {
    const event = parseSystemPreview(preview);
    return event ? systemEventText(event.kind, event.params) : preview;
  }
  let body: string;
  if (last.type === 'file') body = preview.startsWith('🎤') ? preview : `📄 ${preview}`;
  else if (last.type === 'image') body = translate('chat:preview.image');
  else body = preview;

  if (last.senderId === myUserId) return translate('chat:preview.mine', { onizleme: body });
  if (conv.type === 'group') {
    const who = firstWord(last.senderName);
    return who ? `${who}: ${body}` : body;
  }
  return body;
}

const FLAGS = ['pinned', 'muted', 'unreadMention', 'markedUnread', 'archived', 'favorite'] as const;

export function toChatItem(conv: ConversationRecord, myUserId: string): ChatItem {
  const isGroup = conv.type === 'group';
  let name: string;
  if (!isGroup && conv.peer?.userId === myUserId) name = translate('chat:names.notebook');
  else if (isGroup) name = conv.group?.name || translate('chat:names.group');
  else name = conv.peer?.name || translate('chat:names.chat');

  const item: ChatItem = {
    id: conv.id,
    type: conv.type,
    name,
    title: conv.peer?.title,
    initials: initials(name),
    group: isGroup,
    members: conv.group?.memberCount,
    myRole: conv.group?.myRole,
    peerUserId: conv.peer?.userId,
    unread: conv.unreadCount,
    last: conversationPreview(conv, myUserId),
    time: formatListTime(conv.lastActivityAt),
    lastSeq: conv.lastSeq,
    myLastReadSeq: conv.myLastReadSeq,
    minDeliveredSeq: conv.minDeliveredSeq,
    minReadSeq: conv.minReadSeq,
    lastActivityAt: conv.lastActivityAt,
  };
  const avatar = (isGroup ? conv.group?.avatarUrl : conv.peer?.avatarUrl) || undefined;
  if (avatar) item.avatarUrl = avatar;
  for (const f of FLAGS) if (conv[f]) item[f] = true;
  if (conv.mutedUntil) item.mutedUntil = conv.mutedUntil;
  if (conv.historyFromSeq) item.historyFromSeq = conv.historyFromSeq;
  return item;
}

export function tickState(seq: number, counters: SeqCounters): TickState {
  if (typeof counters.minReadSeq === 'number' && seq <= counters.minReadSeq) return 'read';
  if (typeof counters.minDeliveredSeq === 'number' && seq <= counters.minDeliveredSeq) return 'delivered';
  return 'sent';
}

export function toMessageView(msg: ServerMessage, myUserId: string, chat?: ChatItem | null): MessageView {
  const mine = msg.senderId === myUserId;
  const f = msg.file;
  const isImage = msg.type === 'image' || (f?.mime ?? '').startsWith('image/');
  const v: MessageView = {
    id: msg.id,
    seq: msg.seq,
    senderId: msg.senderId,
    in: !mine,
    who: msg.senderName,
    time: formatTime(msg.sentAt),
    sentAt: msg.sentAt,
  };
  if (msg.text != null) v.text = msg.text;
  if (f && isImage) {
    v.img = { fileId: f.fileId, color: colorFor(f.fileId ?? ''), label: f.name };
  } else if (f) {
    v.file = {
      fileId: f.fileId,
      name: f.name,
      size: formatBytes(f.sizeBytes),
      sizeBytes: f.sizeBytes,
      mime: f.mime,
      progress: 100,
      durationMs: f.durationMs,
      waveform: f.waveform,
    };
    if (f.voice === true) v.file.voice = true;
  }
  if (msg.replyTo) {
    v.reply = { id: msg.replyTo.messageId, name: msg.replyTo.senderName, text: msg.replyTo.preview };
    if (msg.replyTo.hidden === true) v.reply.hidden = true;
  }
  if (msg.system) v.system = msg.system;
  if (mine) v.state = typeof msg.seq === 'number' && chat ? tickState(msg.seq, chat) : 'sent';
  if (msg.clientMessageId) v.cmid = msg.clientMessageId;
  if (msg.forwardOf) v.forwardOf = msg.forwardOf;
  if (msg.forwardedFrom?.senderName) v.forwardedFrom = msg.forwardedFrom.senderName;
  if (msg.editedAt) v.editedAt = msg.editedAt;
  if (msg.deletedAt) v.deletedAt = msg.deletedAt;
  if (Array.isArray(msg.reactions)) v.reactions = msg.reactions as ReactionEntry[];
  if (msg.mentions) v.mentions = msg.mentions;
  return v;
}

const MISSED_OUTCOMES = new Set(['missed', 'declined', 'no_answer']);

export function toCallEntry(rec: CallHistoryRecord): CallEntry {
  const peerUserId = rec.peer?.userId;
  const number = rec.peerNumber || undefined;
  const pstn = (rec.kind ?? '').startsWith('pstn') || (!peerUserId && !!number);
  const withheld = number === 'anonymous';
  let peerName: string;
  if (pstn) {
    peerName =
      (rec.peer?.name ?? '').trim() ||
      (withheld ? translate('calls:pstn.anonymous') : number ? formatPhoneDisplay(number) : '');
  } else {
    peerName = rec.peer?.name ?? '';
  }
  const started = parseTime(rec.startedAt);
  const entry: CallEntry = {
    id: rec.id,
    callId: rec.callId,
    dir: rec.direction === 'in' && MISSED_OUTCOMES.has(rec.outcome) ? 'missed' : rec.direction,
    peerName,
    peerUserId,
    peerTitle: rec.peer?.title || '',
    kind: rec.media,
    when: started ? `${callDayPart(started)} ${formatTime(rec.startedAt)}` : '',
    startedAtMs: started ? started.getTime() : NaN,
    outcome: rec.outcome,
  };
  if (typeof rec.durationSeconds === 'number') entry.dur = formatClock(rec.durationSeconds);
  if (pstn) entry.pstn = true;
  if (pstn && number && !withheld) entry.peerNumber = number;
  if (rec.toLabel) entry.toLabel = rec.toLabel;
  return entry;
}
