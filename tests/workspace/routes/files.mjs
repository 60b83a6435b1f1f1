// GET /api/v1/files/<id>/download on the workspace hosts (bearer): a 302 to a freshly signed
// object-storage URL, or the body itself. Ids name what they stand for:
//   <size>[~<mode>]   302 to bucket.objstore.test/o/<size>/<id> (mode as in objstore.mjs)
//   body-<size>       200 with the object's bytes (Range ignored)
import { API, authorise, route, workspace } from '../rest/index.mjs';
import { objectByte, signUrl } from './objstore.mjs';

function body(size) {
  const out = Buffer.allocUnsafe(size);
  for (let i = 0; i < size; i++) out[i] = objectByte(i);
  return out;
}

export function register(router) {
  router.add(
    'GET',
    new RegExp(`^${API}/files/([A-Za-z0-9._~-]+)/download$`),
    route((c) => {
      authorise(workspace, c);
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
      const m = /^(\d+)(?:~([a-z-]+))?$/.exec(id);
      if (!m) {
        c.res.writeHead(404, { 'content-type': 'application/json' });
        return c.res.end('{"error":{"code":"NOT_FOUND","message":"no such file","retryable":false}}');
      }
      const name = id.replace('~', '-');
      const location = signUrl({ path: `/o/${m[1]}/${name}`, mode: m[2] });
      c.res.writeHead(302, { location });
      c.res.end();
    }),
  );
}
