// MessageView, the form the store keeps in `msgs` and the message list draws, and the pure
// conversions between it and MessageRecord, its merges, its one-line previews and the reaction cues.
import { translate } from '../../resources/i18n';
import { clipPreview } from '../../resources/previewText';
import {
  colorFor,
  firstWord,
  formatBytes,
  formatTime,
  systemEventText,
  type MessageExtraData,
  type MessageRecord,
  type MessageView,
  type ReactionEntry,
} from '../../resources/presenters';

export interface ReactionCue {
  count: number;
  emoji?: string;
  actorName?: string;
}

export type MsgsMap = Record<string, MessageView[]>;

const given = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined;

export function recordToView(rec: MessageRecord, myUserId: string): MessageView {
  const mine = rec.senderId === myUserId;
  const extra = rec.extraData ?? {};
  const f = extra.file ?? null;
  const isImage = rec.type === 'image' || (f?.mime ?? '').startsWith('image/');
  const v: MessageView = {
    id: rec.id ?? '',
    seq: rec.seq,
    in: !mine,
    senderId: rec.senderId ?? '',
    who: extra.senderName,
    time: formatTime(rec.createdAt),
    sentAt: rec.createdAt,
  };
  if (!given(v.seq)) delete v.seq;
  if (!given(v.who)) delete v.who;
  if (rec.body) v.text = rec.body;
  if (f && isImage) {
    v.img = { fileId: f.fileId ?? '', color: colorFor(f.fileId ?? ''), label: f.name };
  } else if (f) {
    v.file = {
      fileId: f.fileId ?? '',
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
  const rp = extra.replyPreview;
  if (rp) {
    v.reply = { id: rp.messageId ?? '', name: rp.senderName, text: rp.preview };
    if (rp.hidden === true) v.reply.hidden = true;
  }
  if (extra.system) v.system = extra.system;
  if (mine) v.state = 'sent';
  if (given(rec.clientMessageId)) v.cmid = rec.clientMessageId;
  if (given(rec.forwardOf)) v.forwardOf = rec.forwardOf;
  if (given(extra.forwardedFrom?.senderName)) v.forwardedFrom = extra.forwardedFrom.senderName;
  if (given(rec.editedAt)) v.editedAt = rec.editedAt;
  if (given(rec.deletedAt)) v.deletedAt = rec.deletedAt;
  if (given(rec.reactions)) v.reactions = rec.reactions;
  if (given(extra.mentions)) v.mentions = extra.mentions;
  return v;
}

export interface RecordOwner {
  userId: string;
  name?: string;
}

// My own message as the cache stores it after an acknowledgement, an edit or a deletion.
export function viewToRecord(convId: string, view: MessageView, me: RecordOwner): MessageRecord {
  const extra: MessageExtraData = { senderName: me.name };
  if (view.file?.fileId) {
    extra.file = {
      fileId: view.file.fileId,
      name: view.file.name,
      sizeBytes: view.file.sizeBytes ?? 0,
      mime: view.file.mime ?? 'application/octet-stream',
      ...(view.file.voice ? { voice: true } : {}),
      durationMs: view.file.durationMs,
      waveform: view.file.waveform,
    };
  } else if (view.img?.fileId) {
    extra.file = { fileId: view.img.fileId, name: view.img.label || 'Görsel', sizeBytes: 0, mime: 'image/*' };
  }
  if (view.reply) {
    extra.replyPreview = {
      messageId: view.reply.id || '',
      senderName: view.reply.name,
      preview: view.reply.text,
      type: 'text',
    };
  }
  if (view.mentions) extra.mentions = view.mentions;
  if (view.forwardedFrom) extra.forwardedFrom = { senderName: view.forwardedFrom };
  return {
    id: view.id,
    convId,
    seq: view.seq ?? 0,
    senderId: me.userId,
    type: view.img || view.file ? 'file' : 'text',
    body: view.text ?? '',
    createdAt: view.sentAt,
    clientMessageId: view.cmid,
    editedAt: view.editedAt ?? null,
    deletedAt: view.deletedAt ?? null,
    forwardOf: view.forwardOf ?? null,
    extraData: extra,
  };
}

const REPLACED = [
  'seq',
  'senderId',
  'who',
  'text',
  'reply',
  'file',
  'img',
  'forwardOf',
  'forwardedFrom',
  'editedAt',
  'deletedAt',
  'reactions',
] as const;

export function mergeMessageView(view: MessageView, partial: Partial<MessageView>): MessageView {
  const out: MessageView = { ...view };
  const target = out as unknown as Record<string, unknown>;
  for (const key of REPLACED) if (partial[key] !== undefined) target[key] = partial[key];
  // An edit carries its text and its mentions together: no mentions in it means none are left.
  if (partial.text !== undefined) {
    if (partial.mentions !== undefined) out.mentions = partial.mentions;
    else delete out.mentions;
  }
  return out;
}

export function patchMessage(
  msgs: MsgsMap,
  convId: string,
  msgId: string,
  partial: Partial<MessageView>,
): MsgsMap {
  const list = msgs[convId];
  if (!list) return msgs;
  const i = list.findIndex((m) => m.id === msgId);
  if (i < 0) return msgs;
  const next = list.slice();
  next[i] = { ...list[i], ...partial };
  return { ...msgs, [convId]: next };
}

export function findMessageIn(msgs: MsgsMap, msgId: string): MessageView | undefined {
  for (const list of Object.values(msgs)) {
    const hit = list.find((m) => m.id === msgId);
    if (hit) return hit;
  }
  return undefined;
}

export function previewOf(view: MessageView, mine: boolean, senderName?: string | null): string {
  if (view.deletedAt) return translate('chat:msg.deleted');
  let body: string;
  if (view.system) return systemEventText(view.system.kind, view.system.params);
  if (view.img) body = translate('chat:preview.image');
  else if (view.file) body = `📄 ${view.file.name ?? ''}`;
  else body = clipPreview(view.text ?? '');
  if (mine) return translate('chat:preview.mine', { onizleme: body });
  const who = firstWord(senderName);
  return who ? `${who}: ${body}` : body;
}

export function othersReactionCount(reactions: readonly ReactionEntry[] | null | undefined): number {
  let sum = 0;
  for (const r of reactions ?? []) sum += Math.max(0, (r.count || 0) - (r.mine ? 1 : 0));
  return sum;
}

export function newReactionEmoji(
  before: readonly ReactionEntry[] | null | undefined,
  after: readonly ReactionEntry[] | null | undefined,
): string | undefined {
  for (const r of after ?? []) {
    const old = (before ?? []).find((b) => b.emoji === r.emoji);
    if (othersReactionCount([r]) > othersReactionCount(old ? [old] : [])) return r.emoji;
  }
  return undefined;
}

export interface ReactionCueEvent {
  convId: string;
  isMine: boolean;
  reactorId?: string;
  op: 'add' | 'remove';
  emoji: string;
  count: number;
}

export interface ReactionCueState {
  sel: string | null;
  me: { userId?: string } | null;
  reactionCues: Record<string, ReactionCue>;
  directory: readonly { userId: string; name: string }[];
}

export function applyReactionCue(
  state: ReactionCueState,
  ev: ReactionCueEvent,
): Record<string, ReactionCue> | undefined {
  if (!ev.isMine || ev.convId === state.sel) return undefined;
  if (ev.reactorId !== undefined && ev.reactorId === state.me?.userId) return undefined;
  const prev = state.reactionCues[ev.convId];
  const change = ev.op === 'add' ? ev.count : -ev.count;
  const count = Math.max(0, (prev?.count ?? 0) + change);
  if (count === 0) {
    if (!prev) return undefined;
    const next = { ...state.reactionCues };
    delete next[ev.convId];
    return next;
  }
  const cue: ReactionCue = { count };
  if (count === 1) {
    const emoji = ev.op === 'add' ? ev.emoji : prev?.emoji;
    const actorName =
      ev.op === 'add' ? state.directory.find((p) => p.userId === ev.reactorId)?.name : prev?.actorName;
    if (emoji !== undefined) cue.emoji = emoji;
    if (actorName !== undefined) cue.actorName = actorName;
  }
  return { ...state.reactionCues, [ev.convId]: cue };
}

export function reactionCueText(cue: ReactionCue): string {
  if (cue.count > 1) return translate('chat:reactionCue.many', { count: cue.count });
  const emoji = cue.emoji ? `${cue.emoji} ` : '';
  if (cue.actorName) return translate('chat:reactionCue.one', { emoji, ad: cue.actorName });
  return translate('chat:reactionCue.new', { emoji });
}
