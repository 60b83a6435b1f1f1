// File and avatar uploads of the workspace hosts: registration answers a pre-signed PUT on
// bucket.objstore.test, completion checks that the PUT arrived, and thumbnails and Office
// renditions are served for registered files.
//
//   POST   /api/v1/files                         {conversationId, name, sizeBytes, mime, ...}
//   POST   /api/v1/files/<id>/complete
//   GET    /api/v1/files/<id>/thumbnail          pictures only
//   GET    /api/v1/files/<id>/office-pdf
//   POST   /api/v1/me/avatar, /me/avatar/complete
//   POST   /api/v1/conversations/<id>/avatar, .../avatar/complete (group admins)
//   GET    /api/v1/me/files?type=all|media|file&cursor&limit&q   files of my conversations, newest first
//
// Test control:
//   GET  /__control/files        {files, switches}
//   POST /__control/files        {switches: {...}} merged
//   POST /__control/files/reset
// Switches: createFaults (list answered in turn by POST /files: "429", "RATE_LIMITED", "400"),
// noThumbnail, officePdf (null, 503 or 500), putMode (an objstore mode signed into the PUT URL),
// repeatFileIds (a further page of /me/files starts again with the last file of the page before),
// slowDownloads (GET /files/<id>/download of a message file sends 64 KiB every 20 ms).
import { randomUUID } from 'node:crypto';

import { API, HttpError, authorise, jsonBody, route, sendJson, workspace } from '../rest/index.mjs';
import { messageFiles } from '../realtime/index.mjs';
import { objectByte, objstore, signUrl } from './objstore.mjs';

const defaults = () => ({
  createFaults: [],
  noThumbnail: false,
  officePdf: null,
  putMode: null,
  repeatFileIds: false,
  slowDownloads: false,
});

// bodies: fileId -> the bytes uploaded for a completed file.
export const uploads = { files: new Map(), bodies: new Map(), switches: defaults() };

function reset() {
  uploads.files.clear();
  uploads.bodies.clear();
  uploads.switches = defaults();
}

const TINY_PDF = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Pages /Count 1 >> endobj\n%%EOF\n', 'latin1');

function text(body, name, { required = true } = {}) {
  const v = body[name];
  if (v === undefined && !required) return undefined;
  if (typeof v !== 'string' || v === '') throw new HttpError(400, 'VALIDATION_FAILED', `${name} is required`);
  return v;
}

function size(body) {
  const n = body.sizeBytes;
  if (!Number.isSafeInteger(n) || n < 0)
    throw new HttpError(400, 'VALIDATION_FAILED', 'sizeBytes must be a count');
  return n;
}

function memberOf(convId, userId) {
  const conv = workspace.conversations?.convs.get(convId);
  if (!conv) throw new HttpError(404, 'NOT_FOUND', 'no such conversation');
  const member = conv.members.get(userId);
  if (!member) throw new HttpError(403, 'NOT_MEMBER', 'not a member of this conversation');
  return { conv, member };
}

function createFault() {
  const fault = uploads.switches.createFaults.shift();
  if (fault === '429') throw new HttpError(429, 'TOO_MANY_REQUESTS', 'slow down');
  if (fault === 'RATE_LIMITED') throw new HttpError(400, 'RATE_LIMITED', 'rate limited');
  if (fault === '400') throw new HttpError(400, 'BAD_REQUEST', 'refused');
}

// One registered object: its PUT target and what completion must find.
function registerObject(ownerId, spec) {
  const id = `f-${randomUUID()}`;
  const file = { id, ownerId, completed: false, ...spec };
  uploads.files.set(id, file);
  const path = `/up/${id}`;
  const mode = uploads.switches.putMode ?? undefined;
  return {
    file,
    answer: {
      uploadUrl: signUrl({ method: 'PUT', path, ct: spec.mime, mode }),
      headers: { 'Content-Type': spec.mime },
      fileId: id,
    },
  };
}

function param(c) {
  try {
    return decodeURIComponent(c.params[0]);
  } catch {
    throw new HttpError(400, 'VALIDATION_FAILED', 'bad id');
  }
}

function ownFile(c, user) {
  const file = uploads.files.get(param(c));
  if (!file || file.ownerId !== user.id) throw new HttpError(404, 'NOT_FOUND', 'no such file');
  return file;
}

function complete(file) {
  const put = objstore.puts.find((p) => p.path === `/up/${file.id}`);
  if (!put) throw new HttpError(409, 'UPLOAD_MISSING', 'the object was not uploaded');
  if (put.length !== file.sizeBytes) throw new HttpError(409, 'SIZE_MISMATCH', 'the object has another size');
  file.completed = true;
  file.completedAt = new Date().toISOString();
  const bytes = objstore.bodies.get(put.path);
  if (bytes) uploads.bodies.set(file.id, bytes);
}

/** A completed message file as if uploaded earlier (tests and the demo). */
export function seedSharedFile({ ownerId, conversationId, name, mime, sizeBytes = 1024, sentAt }) {
  const id = `f-${randomUUID()}`;
  const at = sentAt ?? new Date().toISOString();
  const file = {
    id,
    ownerId,
    kind: 'message',
    conversationId,
    name,
    mime,
    sizeBytes,
    completed: true,
    completedAt: at,
  };
  uploads.files.set(id, file);
  return file;
}

const MAX_FILES_PAGE = 100;

/** A group by its name; a direct conversation by the other member's name, as the viewer sees it. */
function conversationNameFor(conv, viewerId) {
  if (!conv) return '';
  if (conv.type === 'group') return conv.name ?? '';
  const peerId = [...conv.members.keys()].find((id) => id !== viewerId) ?? viewerId;
  return workspace.users.get(peerId)?.name ?? '';
}

function filesOfMe(c, user) {
  const q = c.url.searchParams;
  const type = q.get('type') || 'all';
  if (!['all', 'media', 'file'].includes(type)) throw new HttpError(400, 'VALIDATION_FAILED', 'bad type');
  const limit = Math.min(MAX_FILES_PAGE, Math.max(1, Number.parseInt(q.get('limit') ?? '50', 10) || 50));
  const cursor = q.get('cursor');
  const start = cursor ? Number.parseInt(cursor, 10) : 0;
  if (!Number.isSafeInteger(start) || start < 0) throw new HttpError(400, 'VALIDATION_FAILED', 'bad cursor');
  const search = (q.get('q') ?? '').trim().toLocaleLowerCase('tr-TR');
  const media = (f) => f.mime.startsWith('image/') || f.mime.startsWith('video/');
  const list = [...uploads.files.values()]
    .filter((f) => f.kind === 'message' && f.completed)
    .filter((f) => workspace.conversations?.convs.get(f.conversationId)?.members.has(user.id))
    .filter((f) => type === 'all' || (type === 'media') === media(f))
    .filter((f) => !search || f.name.toLocaleLowerCase('tr-TR').includes(search))
    .sort((a, b) => (a.completedAt < b.completedAt ? 1 : a.completedAt > b.completedAt ? -1 : 0));
  const page = list.slice(start, start + limit);
  if (uploads.switches.repeatFileIds && start > 0 && list[start - 1]) page.unshift(list[start - 1]);
  return {
    items: page.map((f) => {
      const conv = workspace.conversations.convs.get(f.conversationId);
      return {
        fileId: f.id,
        name: f.name,
        mime: f.mime,
        sizeBytes: f.sizeBytes,
        sentAt: f.completedAt,
        conversationId: f.conversationId,
        conversationName: conversationNameFor(conv, user.id),
        conversationType: conv?.type === 'group' ? 'group' : 'direct',
      };
    }),
    nextCursor: start + limit < list.length ? String(start + limit) : null,
  };
}

export function fileRecord(file) {
  const { ownerId: _o, completed: _c, conversationId: _v, kind: _k, completedAt: _a, ...rest } = file;
  return rest;
}

/** The record a `file` message carries: a completed file of its conversation, else none. */
export function fileForMessage(fileId, convId, userId) {
  const file = uploads.files.get(fileId);
  if (!file || !file.completed || file.kind !== 'message') return null;
  if (file.ownerId !== userId || file.conversationId !== convId) return null;
  return fileRecord(file);
}

/**
 * A message file as a member of its conversation downloads it: its record and bytes (those
 * uploaded, or generated ones for a seeded file). Anyone else learns nothing of it: null.
 */
export function downloadOf(fileId, userId) {
  const file = uploads.files.get(fileId);
  if (!file?.completed || file.kind !== 'message') return null;
  if (!workspace.conversations?.convs.get(file.conversationId)?.members.has(userId)) return null;
  let bytes = uploads.bodies.get(file.id);
  if (!bytes) {
    bytes = Buffer.allocUnsafe(file.sizeBytes);
    for (let i = 0; i < bytes.length; i++) bytes[i] = objectByte(i);
  }
  return { file, bytes, slow: uploads.switches.slowDownloads };
}

function avatarSpec(body) {
  const mime = text(body, 'mime');
  if (!mime.startsWith('image/'))
    throw new HttpError(400, 'VALIDATION_FAILED', 'an avatar must be a picture');
  return { name: text(body, 'name'), sizeBytes: size(body), mime };
}

const avatarUrlOf = (file) => signUrl({ path: `/o/${file.sizeBytes}/${file.id}`, ttlMs: 3_600_000 });

function groupAdmin(c, user) {
  const { conv, member } = memberOf(param(c), user.id);
  if (conv.type !== 'group') throw new HttpError(400, 'NOT_GROUP', 'not a group');
  if (member.role !== 'admin' && member.role !== 'owner')
    throw new HttpError(403, 'FORBIDDEN', 'admins only');
  return conv;
}

export function register(router) {
  const id = '([A-Za-z0-9._~%-]+)';
  router
    .add(
      'POST',
      `${API}/files`,
      route((c) => {
        const { user } = authorise(workspace, c);
        const body = jsonBody(c);
        createFault();
        const conversationId = text(body, 'conversationId');
        memberOf(conversationId, user.id);
        const spec = { kind: 'message', conversationId, name: text(body, 'name'), sizeBytes: size(body) };
        spec.mime = text(body, 'mime');
        for (const k of ['width', 'height', 'durationMs'])
          if (Number.isSafeInteger(body[k]) && body[k] > 0) spec[k] = body[k];
        if (body.voice === true) spec.voice = true;
        if (Array.isArray(body.waveform)) spec.waveform = body.waveform.filter((x) => typeof x === 'number');
        sendJson(c.res, 200, registerObject(user.id, spec).answer);
      }),
    )
    .add(
      'POST',
      new RegExp(`^${API}/files/${id}/complete$`),
      route((c) => {
        const { user } = authorise(workspace, c);
        const file = ownFile(c, user);
        complete(file);
        sendJson(c.res, 200, fileRecord(file));
      }),
    )
    .add(
      'GET',
      new RegExp(`^${API}/files/${id}/thumbnail$`),
      route((c) => {
        authorise(workspace, c);
        const file = uploads.files.get(param(c));
        if (!file?.completed) throw new HttpError(404, 'NOT_FOUND', 'no such file');
        if (uploads.switches.noThumbnail || !file.mime.startsWith('image/'))
          throw new HttpError(404, 'NO_THUMBNAIL', 'no thumbnail');
        const bytes = Buffer.from(`thumb:${file.id}`);
        c.res.writeHead(200, { 'content-type': 'image/jpeg', 'content-length': String(bytes.length) });
        c.res.end(bytes);
      }),
    )
    .add(
      'GET',
      new RegExp(`^${API}/files/${id}/office-pdf$`),
      route((c) => {
        authorise(workspace, c);
        const file = uploads.files.get(param(c));
        if (!file?.completed) throw new HttpError(404, 'NOT_FOUND', 'no such file');
        if (uploads.switches.officePdf === 503) throw new HttpError(503, 'NO_RENDITION', 'no rendition');
        if (uploads.switches.officePdf === 500) throw new HttpError(500, 'INTERNAL', 'rendering failed');
        c.res.writeHead(200, {
          'content-type': 'application/pdf',
          'content-length': String(TINY_PDF.length),
        });
        c.res.end(TINY_PDF);
      }),
    )
    .add(
      'GET',
      `${API}/me/files`,
      route((c) => {
        const { user } = authorise(workspace, c);
        sendJson(c.res, 200, filesOfMe(c, user));
      }),
    )
    .add(
      'POST',
      `${API}/me/avatar`,
      route((c) => {
        const { user } = authorise(workspace, c);
        const spec = { kind: 'avatar', ...avatarSpec(jsonBody(c)) };
        sendJson(c.res, 200, registerObject(user.id, spec).answer);
      }),
    )
    .add(
      'POST',
      `${API}/me/avatar/complete`,
      route((c) => {
        const { user } = authorise(workspace, c);
        const file = uploads.files.get(text(jsonBody(c), 'fileId'));
        if (!file || file.ownerId !== user.id || file.kind !== 'avatar')
          throw new HttpError(404, 'NOT_FOUND', 'no such file');
        complete(file);
        user.avatarUrl = avatarUrlOf(file);
        user.avatarFileId = file.id;
        sendJson(c.res, 200, { avatarUrl: user.avatarUrl, avatarFileId: file.id });
      }),
    )
    .add(
      'POST',
      new RegExp(`^${API}/conversations/${id}/avatar$`),
      route((c) => {
        const { user } = authorise(workspace, c);
        const conv = groupAdmin(c, user);
        const spec = { kind: 'group-avatar', conversationId: conv.id, ...avatarSpec(jsonBody(c)) };
        sendJson(c.res, 200, registerObject(user.id, spec).answer);
      }),
    )
    .add(
      'POST',
      new RegExp(`^${API}/conversations/${id}/avatar/complete$`),
      route((c) => {
        const { user } = authorise(workspace, c);
        const conv = groupAdmin(c, user);
        const file = uploads.files.get(text(jsonBody(c), 'fileId'));
        if (
          !file ||
          file.ownerId !== user.id ||
          file.kind !== 'group-avatar' ||
          file.conversationId !== conv.id
        )
          throw new HttpError(404, 'NOT_FOUND', 'no such file');
        complete(file);
        conv.avatarUrl = avatarUrlOf(file);
        sendJson(c.res, 200, { avatarUrl: conv.avatarUrl });
      }),
    )
    .add('GET', '/__control/files', (c) =>
      sendJson(c.res, 200, { files: [...uploads.files.values()], switches: uploads.switches }),
    )
    .add(
      'POST',
      '/__control/files',
      route((c) => {
        const body = jsonBody(c);
        Object.assign(uploads.switches, body.switches ?? {});
        sendJson(c.res, 200, { switches: uploads.switches });
      }),
    )
    .add('POST', '/__control/files/reset', (c) => {
      reset();
      sendJson(c.res, 200, {});
    });
}

if (!workspace.resetHooks.includes(reset)) workspace.resetHooks.push(reset);
messageFiles.lookup = fileForMessage;
