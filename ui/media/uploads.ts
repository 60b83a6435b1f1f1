// The attachment upload queue of the main window: optimistic message at once, then at most two
// uploads at a time (a batch's files strictly one after another), each registered with the REST
// interface, put to its pre-signed URL by the native uploader, confirmed, and finally sent as a
// chat message through the realtime queue. Offline sends wait parked until the connection is back.
import { api as restApi, isApiError, type AvatarSpec, type UploadTarget } from '../net/api';
import { socketSendMessage } from '../realtime/glue';
import type { EnqueueInput } from '../realtime/messageQueue';
import { translate } from '../resources/i18n';
import { colorFor, formatBytes, formatListTime, formatTime } from '../resources/presenters/format';
import type { ChatItem, Mention, MessageFileView, MessageView } from '../resources/presenters';
import { invoke, listen } from '../shell';
import { moduleState } from '../store/module';
import type { GetState, SetState } from '../store/types';
import { madePreview } from '../store/slices/chatTexts';
import { mimeForName, OCTET_STREAM } from './attachments';

export const MAX_PARALLEL_UPLOADS = 2;
export const MAX_AVATAR_BYTES = 10 * 1024 * 1024;
const MAX_TRIES = 4;

export interface VoiceData {
  durationMs: number;
  waveform: number[];
}

export interface UploadJob {
  file: File;
  convId: string;
  voice?: VoiceData;
  caption?: string;
  mentions?: Mention[];
}

/** Replaceable collaborators (tests put fakes here). */
export const uploadDeps = {
  api: restApi,
  sendMessage: (input: EnqueueInput): Promise<unknown> => socketSendMessage(input),
  now: () => Date.now(),
  newId: () => crypto.randomUUID(),
  jitter: () => Math.random() * 300,
  /** Natural size of a picture, or none when it does not decode. */
  imageSize: (file: Blob): Promise<{ width: number; height: number } | null> => decodeImageSize(file),
};

export const uploads = {
  jobs: new Map<string, UploadJob>(),
  queue: [] as string[],
  running: new Set<string>(),
  active: 0,
  chain: new Map<string, string>(),
  parked: [] as string[],
};

/** Sign-out: the jobs and chains go; an upload still running finds no job and stops quietly. */
export function resetUploads(): void {
  uploads.jobs = new Map();
  uploads.chain = new Map();
  uploads.queue = [];
  uploads.parked = [];
}

async function decodeImageSize(file: Blob): Promise<{ width: number; height: number } | null> {
  if (typeof Image === 'undefined') return null;
  const url = URL.createObjectURL(file);
  try {
    return await new Promise((resolve) => {
      const img = new Image();
      img.onload = () =>
        resolve(img.naturalWidth > 0 ? { width: img.naturalWidth, height: img.naturalHeight } : null);
      img.onerror = () => resolve(null);
      img.src = url;
    });
  } finally {
    URL.revokeObjectURL(url);
  }
}

// ---- the native PUT ----

interface ProgressEvent {
  id?: string;
  loaded?: number;
  total?: number;
}

export async function uploadToUrl(
  url: string,
  headers: Record<string, string>,
  blob: Blob,
  onProgress?: (percent: number) => void,
): Promise<void> {
  const id = uploadDeps.newId();
  const bytes = await blob.arrayBuffer();
  const unlisten = await listen<ProgressEvent>('upload:progress', (ev) => {
    const p = ev.payload;
    if (!p || p.id !== id || typeof p.loaded !== 'number' || typeof p.total !== 'number' || p.total === 0)
      return;
    onProgress?.(Math.min(99, Math.round((p.loaded / p.total) * 100)));
  });
  try {
    const status = await invoke<number>('upload_to_url', bytes, {
      headers: {
        'x-up-id': id,
        'x-up-url': url,
        'x-up-method': 'PUT',
        'x-up-headers': JSON.stringify(headers ?? {}),
      },
    });
    if (typeof status !== 'number' || status < 200 || status >= 300)
      throw new Error(`upload ${String(status)}`);
    onProgress?.(100);
  } finally {
    void unlisten().catch(() => {});
  }
}

// ---- the retry rule of the REST calls ----

function retryable(e: unknown): boolean {
  return isApiError(e) && (e.status === 429 || e.code === 'RATE_LIMITED' || e.retryable);
}

export async function withRetry<T>(call: () => Promise<T>): Promise<T> {
  for (let n = 0; ; n++) {
    try {
      return await call();
    } catch (e) {
      if (n + 1 >= MAX_TRIES || !retryable(e)) throw e;
      const wait = Math.min(8000, 500 * 2 ** n) + uploadDeps.jitter();
      await new Promise((r) => setTimeout(r, wait));
    }
  }
}

// ---- the queue ----

function voiceFields(job: UploadJob): Pick<MessageFileView, 'voice' | 'durationMs' | 'waveform'> {
  return job.voice ? { voice: true, durationMs: job.voice.durationMs, waveform: job.voice.waveform } : {};
}

function baseFile(job: UploadJob): Omit<MessageFileView, 'fileId' | 'progress'> {
  return {
    name: job.file.name,
    size: formatBytes(job.file.size),
    sizeBytes: job.file.size,
    mime: job.file.type || OCTET_STREAM,
    ...voiceFields(job),
  };
}

export function updateMessage(
  set: SetState,
  convId: string,
  id: string,
  fn: (m: MessageView) => MessageView,
): void {
  set((s) => {
    const list = s.msgs[convId];
    const i = list ? list.findIndex((m) => m.id === id) : -1;
    if (!list || i < 0) return {};
    const next = list.slice();
    next[i] = fn(list[i]);
    return { msgs: { ...s.msgs, [convId]: next } };
  });
}

// The chat list's line for an attachment on its way ("Siz: …", "🎤 Sesli mesaj", "🖼 Görsel").
function listLine(job: UploadJob): string {
  if (job.caption) return translate('chat:preview.mine', { onizleme: job.caption });
  if (job.voice) return translate('chat:msgLabel.voice');
  if (job.file.type.startsWith('image/')) return translate('chat:preview.image');
  return `📄 ${job.file.name}`;
}

export function enqueueUpload(
  convId: string,
  file: File,
  set: SetState,
  get: GetState,
  voice?: VoiceData,
  caption?: string,
  mentions?: Mention[],
): string {
  const id = uploadDeps.newId();
  const text = caption?.trim() || undefined;
  const keptMentions = text && mentions && mentions.length > 0 ? mentions : undefined;
  const job: UploadJob = { file, convId, voice, caption: text, mentions: keptMentions };
  uploads.jobs.set(id, job);
  const nowIso = new Date(uploadDeps.now()).toISOString();
  const view: MessageView = {
    id,
    cmid: id,
    in: false,
    senderId: get().me?.userId ?? '',
    time: formatTime(nowIso),
    sentAt: nowIso,
    state: 'sending',
    ...(text ? { text } : {}),
    ...(keptMentions ? { mentions: keptMentions } : {}),
    file: { fileId: '', ...baseFile(job), progress: 0 },
  };
  const line = madePreview(convId, () => listLine(job));
  set((s) => ({
    msgs: { ...s.msgs, [convId]: [...(s.msgs[convId] ?? []), view] },
    chats: s.chats.map((c): ChatItem =>
      c.id === convId ? { ...c, last: line, time: formatListTime(nowIso), lastActivityAt: nowIso } : c,
    ),
  }));
  return id;
}

export function parkUpload(id: string, convId: string, set: SetState): void {
  if (!uploads.parked.includes(id)) uploads.parked.push(id);
  updateMessage(set, convId, id, (m) => ({ ...m, state: 'queued' }));
}

export function scheduleUpload(id: string, set: SetState): void {
  uploads.parked = uploads.parked.filter((p) => p !== id);
  if (uploads.queue.includes(id) || uploads.running.has(id)) return;
  uploads.queue.push(id);
  pump(set);
}

export function resumeParkedUploads(set: SetState): void {
  const parked = uploads.parked;
  uploads.parked = [];
  for (const id of parked) if (uploads.jobs.has(id)) scheduleUpload(id, set);
}

/**
 * Stops an upload for good: nothing more of it is registered, put, confirmed or sent, and the rest
 * of its batch goes on without it. A PUT already under way runs to its end in the native uploader,
 * which has no way to stop one; its slot is held until then and its outcome is dropped.
 * Answers whether there was such an upload.
 */
export function cancelUpload(id: string, set: SetState): boolean {
  if (!uploads.jobs.delete(id)) return false;
  uploads.queue = uploads.queue.filter((q) => q !== id);
  uploads.parked = uploads.parked.filter((p) => p !== id);
  // A running upload hands its successor on when it ends; a waiting one does it now.
  if (!uploads.running.has(id)) {
    const next = uploads.chain.get(id);
    uploads.chain.delete(id);
    const before = [...uploads.chain].find(([, n]) => n === id)?.[0];
    if (before !== undefined) {
      if (next !== undefined) uploads.chain.set(before, next);
      else uploads.chain.delete(before);
    } else if (next !== undefined && uploads.jobs.has(next)) scheduleUpload(next, set);
  }
  return true;
}

/** Forgets an upload's parked mark (a retry queues the file anew). */
export function forgetUpload(id: string): void {
  uploads.jobs.delete(id);
  uploads.parked = uploads.parked.filter((p) => p !== id);
}

function pump(set: SetState): void {
  while (uploads.active < MAX_PARALLEL_UPLOADS && uploads.queue.length > 0) {
    const id = uploads.queue.shift()!;
    const job = uploads.jobs.get(id);
    if (!job) continue;
    uploads.active += 1;
    uploads.running.add(id);
    void runUpload(id, job, set).finally(() => {
      uploads.active -= 1;
      uploads.running.delete(id);
      const next = uploads.chain.get(id);
      uploads.chain.delete(id);
      if (next !== undefined && uploads.jobs.has(next)) scheduleUpload(next, set);
      pump(set);
    });
  }
}

// The job is looked up again before every step after the PUT: after a sign-out it is gone, and
// nothing may be confirmed or sent on behalf of whoever is signed in by then.
const stillOwned = (id: string, job: UploadJob) => uploads.jobs.get(id) === job;

async function runUpload(id: string, job: UploadJob, set: SetState): Promise<void> {
  const { convId, file } = job;
  updateMessage(set, convId, id, (m) => ({ ...m, state: 'sending' }));
  let fileId: string;
  try {
    const isImage = file.type.startsWith('image/');
    const size = isImage ? await uploadDeps.imageSize(file).catch(() => null) : null;
    const spec: Record<string, unknown> = {
      conversationId: convId,
      name: file.name,
      sizeBytes: file.size,
      mime: file.type || OCTET_STREAM,
      ...(size ? { width: size.width, height: size.height } : {}),
      ...(job.voice ? { voice: true, durationMs: job.voice.durationMs, waveform: job.voice.waveform } : {}),
    };
    const target: UploadTarget = await withRetry(() => uploadDeps.api.createFile(spec));
    // Cancelled or signed out while registering: the bytes are not sent at all.
    if (!stillOwned(id, job)) return;
    await uploadToUrl(target.uploadUrl, target.headers ?? {}, file, (pct) => {
      if (!stillOwned(id, job)) return;
      updateMessage(set, convId, id, (m) => ({
        ...m,
        file: { ...(m.file ?? { fileId: '', ...baseFile(job) }), progress: Math.min(pct, 99) },
      }));
    });
    if (!stillOwned(id, job)) return;
    await withRetry(() => uploadDeps.api.completeFile(target.fileId));
    fileId = target.fileId;
  } catch {
    if (!stillOwned(id, job)) return;
    updateMessage(set, convId, id, (m) => ({
      ...m,
      state: 'failed',
      file: { fileId: '', ...baseFile(job), progress: 0, failed: true },
    }));
    return;
  }
  if (!stillOwned(id, job)) return;
  moduleState.pendingAcks.set(id, convId);
  updateMessage(set, convId, id, (m) => {
    const { file: _old, ...rest } = m;
    if (file.type.startsWith('image/')) {
      return { ...rest, img: { fileId, color: colorFor(fileId), label: file.name } };
    }
    return { ...rest, file: { fileId, ...baseFile(job), progress: 100 } };
  });
  await sendFileMessage(id, job, fileId, set);
}

async function sendFileMessage(id: string, job: UploadJob, fileId: string, set: SetState): Promise<void> {
  try {
    await uploadDeps.sendMessage(fileMessage(id, job.convId, fileId, job.caption, job.mentions));
    if (stillOwned(id, job)) uploads.jobs.delete(id);
  } catch {
    if (!stillOwned(id, job)) return;
    updateMessage(set, job.convId, id, (m) => ({ ...m, state: 'failed' }));
  }
}

export function fileMessage(
  id: string,
  convId: string,
  fileId: string,
  body: string | undefined,
  mentions: Mention[] | undefined,
): EnqueueInput {
  return {
    conversationId: convId,
    body: body ?? '',
    type: 'file',
    fileRef: fileId,
    clientMessageId: id,
    ...(mentions ? { mentions: mentions as unknown as EnqueueInput['mentions'] } : {}),
  };
}

// ---- local files and avatars ----

export async function readFileForUpload(path: string): Promise<File | null> {
  try {
    const bytes = await invoke<ArrayBuffer>('read_file_for_upload', { path });
    const last = path.split(/[/\\]/).pop() ?? '';
    const name = last || 'dosya';
    return new File([bytes], name, { type: mimeForName(name) });
  } catch {
    return null;
  }
}

export type AvatarTarget = { kind: 'me' } | { kind: 'group'; convId: string };

export async function uploadAvatar(file: File, target: AvatarTarget): Promise<unknown> {
  if (!file.type.startsWith('image/')) throw new Error(translate('errors:avatarNotImage'));
  if (file.size > MAX_AVATAR_BYTES) throw new Error(translate('errors:avatarTooBig'));
  const size = await uploadDeps.imageSize(file).catch(() => null);
  const spec: AvatarSpec = {
    name: file.name || 'avatar',
    sizeBytes: file.size,
    mime: file.type || 'image/jpeg',
    ...(size ? { width: size.width, height: size.height } : {}),
  } as AvatarSpec;
  const a = uploadDeps.api;
  const up =
    target.kind === 'me' ? await a.createAvatar(spec) : await a.createConversationAvatar(target.convId, spec);
  await uploadToUrl(up.uploadUrl, up.headers ?? {}, file);
  return target.kind === 'me'
    ? a.completeAvatar(up.fileId)
    : a.completeConversationAvatar(target.convId, up.fileId);
}
