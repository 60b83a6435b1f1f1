// The shared media and files of one conversation, for its details panel: the completed message
// files of uploads.mjs, newest first, paged by cursor.
//
//   GET /api/v1/conversations/<id>/files?type=media|file&cursor&limit   members only
import { API, HttpError, authorise, route, sendJson, workspace } from '../rest/index.mjs';
import { uploads } from './uploads.mjs';

const MAX_PAGE = 100;
const isMedia = (mime) => mime.startsWith('image/') || mime.startsWith('video/');

function galleryOf(c, user) {
  let convId;
  try {
    convId = decodeURIComponent(c.params[0]);
  } catch {
    throw new HttpError(400, 'VALIDATION_FAILED', 'bad id');
  }
  const conv = workspace.conversations?.convs.get(convId);
  if (!conv) throw new HttpError(404, 'NOT_FOUND', 'no such conversation');
  if (!conv.members.has(user.id)) throw new HttpError(403, 'NOT_MEMBER', 'not a member of this conversation');
  const q = c.url.searchParams;
  const type = q.get('type') || 'media';
  if (type !== 'media' && type !== 'file') throw new HttpError(400, 'VALIDATION_FAILED', 'bad type');
  const limit = Math.min(MAX_PAGE, Math.max(1, Number.parseInt(q.get('limit') ?? '50', 10) || 50));
  const start = q.has('cursor') ? Number(q.get('cursor')) : 0;
  if (!Number.isSafeInteger(start) || start < 0) throw new HttpError(400, 'VALIDATION_FAILED', 'bad cursor');
  const list = [...uploads.files.values()]
    .filter((f) => f.kind === 'message' && f.completed && f.conversationId === convId)
    .filter((f) => (type === 'media') === isMedia(f.mime))
    .sort((a, b) => (a.completedAt < b.completedAt ? 1 : a.completedAt > b.completedAt ? -1 : 0));
  return {
    items: list.slice(start, start + limit).map((f) => ({
      fileId: f.id,
      name: f.name,
      mime: f.mime,
      sizeBytes: f.sizeBytes,
      sentAt: f.completedAt,
    })),
    nextCursor: start + limit < list.length ? String(start + limit) : null,
  };
}

export function register(router) {
  router.add(
    'GET',
    new RegExp(`^${API}/conversations/([A-Za-z0-9._~%-]+)/files$`),
    route((c) => {
      const { user } = authorise(workspace, c);
      sendJson(c.res, 200, galleryOf(c, user));
    }),
  );
}
