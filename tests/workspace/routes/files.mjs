// GET /api/v1/files/<id>/download on the workspace hosts (bearer): a 302 to a freshly signed
// object-storage URL, or the body itself. Ids name what they stand for:
//   <size>[~<mode>]   302 to bucket.objstore.test/o/<size>/<id> (mode as in objstore.mjs)
//   body-<size>       200 with the object's bytes (Range ignored)
//   f-<uuid>          a message file of uploads.mjs: its bytes to the members of its conversation,
//                     with Range (206, or 416 outside the file)
import { API, authorise, route, workspace } from '../rest/index.mjs';
import { objectByte, signUrl } from './objstore.mjs';
import { downloadOf } from './uploads.mjs';

function body(size) {
  const out = Buffer.allocUnsafe(size);
  for (let i = 0; i < size; i++) out[i] = objectByte(i);
  return out;
}

function notFound(res) {
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end('{"error":{"code":"NOT_FOUND","message":"no such file","retryable":false}}');
}

// One range of the forms bytes=a-b, bytes=a- and bytes=-n; undefined for none, null when it
// lies outside the file or cannot be read.
function rangeOf(header, size) {
  if (header === undefined) return undefined;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return null;
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || end < start) return null;
  return { start, end };
}

async function sendFile(c, { file, bytes, slow }) {
  const range = rangeOf(c.req.headers.range, bytes.length);
  const headers = { 'content-type': file.mime, 'accept-ranges': 'bytes' };
  if (range === null) {
    c.res.writeHead(416, { 'content-range': `bytes */${bytes.length}` });
    return c.res.end();
  }
  let part = bytes;
  let status = 200;
  if (range) {
    status = 206;
    part = bytes.subarray(range.start, range.end + 1);
    headers['content-range'] = `bytes ${range.start}-${range.end}/${bytes.length}`;
  }
  headers['content-length'] = String(part.length);
  c.res.writeHead(status, headers);
  if (!slow) return c.res.end(part);
  // Slow enough that a download's progress shows before it ends.
  for (let off = 0; off < part.length; off += 65536) {
    if (c.res.destroyed || c.res.closed) return;
    c.res.write(part.subarray(off, off + 65536));
    await new Promise((ok) => setTimeout(ok, 20));
  }
  c.res.end();
}

export function register(router) {
  router.add(
    'GET',
    new RegExp(`^${API}/files/([A-Za-z0-9._~-]+)/download$`),
    route(async (c) => {
      const { user } = authorise(workspace, c);
      const id = c.params[0];
      const inline = /^body-(\d+)$/.exec(id);
      if (inline) {
        const b = body(Number(inline[1]));
        c.res.writeHead(200, {
          'content-type': 'application/octet-stream',
          'content-length': String(b.length),
        });
        return c.res.end(b);
      }
      const shared = downloadOf(id, user.id);
      if (shared) return sendFile(c, shared);
      const m = /^(\d+)(?:~([a-z-]+))?$/.exec(id);
      if (!m) return notFound(c.res);
      const name = id.replace('~', '-');
      const location = signUrl({ path: `/o/${m[1]}/${name}`, mode: m[2] });
      c.res.writeHead(302, { location });
      c.res.end();
    }),
  );
}
