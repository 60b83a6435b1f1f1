// The server's REST message to the local MessageRecord that the store, the pipelines and the
// message cache share. Null or missing optional values are left out, so the stored JSON stays
// small and never carries a null a reader would have to tell apart from "absent".
import type { MessageExtraData, MessageRecord, RecordFile, ServerMessage } from '../resources/presenters';

const present = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined;

function fileOf(f: NonNullable<ServerMessage['file']> & { width?: number; height?: number }): RecordFile {
  const out: RecordFile = {};
  if (present(f.fileId)) out.fileId = f.fileId;
  if (present(f.name)) out.name = f.name;
  if (present(f.sizeBytes)) out.sizeBytes = f.sizeBytes;
  if (present(f.mime)) out.mime = f.mime;
  if (present(f.width)) out.width = f.width;
  if (present(f.height)) out.height = f.height;
  if (present(f.voice)) out.voice = f.voice;
  if (present(f.durationMs)) out.durationMs = f.durationMs;
  if (present(f.waveform)) out.waveform = f.waveform;
  return out;
}

/** Fields in the order the record's JSON lists them. */
export function toMessageRecord(msg: ServerMessage): MessageRecord {
  const rec: MessageRecord = { id: msg.id };
  if (present(msg.conversationId)) rec.convId = msg.conversationId;
  if (present(msg.seq)) rec.seq = msg.seq;
  rec.senderId = msg.senderId;
  rec.type = msg.type;
  rec.body = msg.text ?? '';
  if (present(msg.replyTo?.messageId)) rec.replyTo = msg.replyTo.messageId;
  if (present(msg.file?.fileId)) rec.fileRef = msg.file.fileId;
  if (present(msg.sentAt)) rec.createdAt = msg.sentAt;
  if (present(msg.clientMessageId)) rec.clientMessageId = msg.clientMessageId;
  if (present(msg.editedAt)) rec.editedAt = msg.editedAt;
  if (present(msg.deletedAt)) rec.deletedAt = msg.deletedAt;
  if (present(msg.forwardOf)) rec.forwardOf = msg.forwardOf;
  if (Array.isArray(msg.reactions)) rec.reactions = msg.reactions as MessageRecord['reactions'];
  const extra: MessageExtraData = {};
  if (present(msg.senderName)) extra.senderName = msg.senderName;
  if (present(msg.file)) extra.file = fileOf(msg.file);
  if (present(msg.system)) extra.system = msg.system;
  if (present(msg.replyTo)) extra.replyPreview = { ...msg.replyTo };
  if (present(msg.mentions)) extra.mentions = msg.mentions;
  if (present(msg.forwardedFrom)) extra.forwardedFrom = msg.forwardedFrom;
  rec.extraData = extra;
  return rec;
}
