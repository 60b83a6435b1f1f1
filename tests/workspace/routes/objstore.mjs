// The object-storage host bucket.objstore.test: generated objects of any size served with
// Range (every range counted), pre-signed GET and PUT (signature, expiry, signed content type),
// and per-URL fault modes for the media pipeline, downloads and uploads.
//
//   GET  /o/<size>/<name>?exp&gen&sig[&mode]    byte i of every object is objectByte(i)
//   PUT  /up/<name>?exp&ct&sig[&mode]           the body must arrive with Content-Type ct
//   POST /__objstore/sign {method, path, ct?, ttlMs?, mode?}  -> {url}
//   GET  /__objstore/counts                     {ranges: {"<path>|<range>": n}, puts: [...]}
//   POST /__objstore/reset                      counts and puts emptied
//   POST /__objstore/expire                     every URL signed so far answers 403
// Modes: ignore-range, bad-content-range, wrong-start, short, forbid, no-length, stall,
// stall-body, slow.
import { createHmac, timingSafeEqual } from 'node:crypto';
import { URLSearchParams } from 'node:url';

import { hostOf } from '../lib.mjs';

export const STORAGE_HOST = 'bucket.objstore.test';
const SECRET = 'objstore-test-signing-key';

// bodies: path -> the bytes of the last PUT there, for the downloads of uploaded files.
export const objstore = { counts: new Map(), puts: [], bodies: new Map(), generation: 1 };

// Mixes the high bits in so that two blocks of one object never hold the same bytes.
export function objectByte(i) {
  return (i ^ (i >>> 8) ^ (i >>> 16) ^ (i >>> 24) ^ Math.floor(i / 4294967296)) & 0xff;
}

function slice(start, end) {
  const out = Buffer.allocUnsafe(end - start + 1);
  for (let i = start; i <= end; i++) out[i - start] = objectByte(i);
  return out;
}

function signature(parts) {
  return createHmac('sha256', SECRET).update(parts.join('\n')).digest('hex');
}

export function signUrl({ method = 'GET', path, ct = '', ttlMs = 600_000, mode }) {
  const exp = String(Date.now() + ttlMs);
  const gen = String(objstore.generation);
  const q = new URLSearchParams({ exp, gen });
  if (method === 'PUT') q.set('ct', ct);
  q.set('sig', signature([method, path, exp, gen, ct]));
  if (mode) q.set('mode', mode);
  return `https://${STORAGE_HOST}${path}?${q}`;
}

function signed(method, c) {
  const p = c.url.searchParams;
  const exp = p.get('exp') ?? '';
  const gen = p.get('gen') ?? '';
  const ct = method === 'PUT' ? (p.get('ct') ?? '') : '';
  const want = Buffer.from(signature([method, c.url.pathname, exp, gen, ct]));
  const got = Buffer.from(p.get('sig') ?? '');
  if (got.length !== want.length || !timingSafeEqual(got, want)) return 'bad signature';
  if (!(Number(exp) > Date.now())) return 'expired';
  if (Number(gen) !== objstore.generation) return 'expired';
  if (method === 'PUT' && c.req.headers['content-type'] !== ct) return 'content type not signed';
  return null;
}

function parseRange(header, size) {
  const m = /^bytes=(\d+)-(\d*)$/.exec(header ?? '');
  if (!m) return null;
  const start = Number(m[1]);
  const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  return { start, end };
}

const never = () => new Promise(() => {});

async function getObject(c) {
  const size = Number(c.params[0]);
  const range = c.req.headers.range;
  const key = `${c.url.pathname}|${range ?? ''}`;
  objstore.counts.set(key, (objstore.counts.get(key) ?? 0) + 1);
  const refusal = signed('GET', c);
  if (refusal) {
    c.res.writeHead(403, { 'content-type': 'text/plain' });
    return c.res.end(refusal);
  }
  const mode = c.url.searchParams.get('mode') ?? '';
  const res = c.res;
  if (mode === 'forbid') {
    res.writeHead(403);
    return res.end();
  }
  if (mode === 'stall') return never();
  const r = mode === 'ignore-range' ? null : parseRange(range, size);
  if (r && r.start >= size) {
    res.writeHead(416, { 'content-range': `bytes */${size}` });
    return res.end();
  }
  const start = r ? r.start : 0;
  const end = r ? r.end : size - 1;
  const body = size === 0 ? Buffer.alloc(0) : slice(start, end);
  const headers = { 'content-type': 'application/octet-stream', 'accept-ranges': 'bytes' };
  let status = 200;
  if (r) {
    status = 206;
    headers['content-range'] = `bytes ${start}-${end}/${size}`;
    if (mode === 'bad-content-range') headers['content-range'] = `bytes */${size}`;
    if (mode === 'wrong-start') headers['content-range'] = `bytes ${start + 1}-${end}/${size}`;
  }
  let sent = body;
  if (mode === 'short') sent = body.subarray(0, Math.max(0, body.length - 1));
  if (mode !== 'no-length') headers['content-length'] = String(sent.length);
  res.writeHead(status, headers);
  if (mode === 'stall-body') {
    res.write(sent.subarray(0, 16384));
    return never();
  }
  if (mode === 'slow') {
    for (let off = 0; off < sent.length; off += 65536) {
      if (res.destroyed || res.closed) return;
      res.write(sent.subarray(off, off + 65536));
      await new Promise((ok) => setTimeout(ok, 20));
    }
    return res.end();
  }
  res.end(sent);
}

async function putObject(c) {
  const refusal = signed('PUT', c);
  const mode = c.url.searchParams.get('mode') ?? '';
  if (mode === 'stall') return never();
  if (refusal || mode === 'forbid') {
    c.res.writeHead(403, { 'content-type': 'text/plain' });
    return c.res.end(refusal ?? 'forbidden');
  }
  objstore.puts.push({
    path: c.url.pathname,
    length: c.body.length,
    contentLength: c.req.headers['content-length'] ?? null,
    headers: c.entry.headers,
    sha: createHmac('sha256', 'x').update(c.body).digest('hex'),
  });
  objstore.bodies.set(c.url.pathname, c.body);
  c.res.writeHead(200, { etag: '"ok"' });
  c.res.end();
}

function onStorage(handler) {
  return (c) => {
    if (hostOf(c.req).split(':')[0] !== STORAGE_HOST) {
      c.res.writeHead(404, { 'content-type': 'text/plain' });
      return c.res.end('no route');
    }
    return handler(c);
  };
}

function json(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

export function register(router) {
  router
    .add('GET', /^\/o\/(\d+)\/([A-Za-z0-9._-]+)$/, onStorage(getObject))
    .add('PUT', /^\/up\/([A-Za-z0-9._-]+)$/, onStorage(putObject))
    .add(
      'POST',
      '/__objstore/sign',
      onStorage((c) =>
        json(c.res, 200, { url: signUrl(JSON.parse(c.body.length ? c.body.toString('utf8') : '{}')) }),
      ),
    )
    .add(
      'GET',
      '/__objstore/counts',
      onStorage((c) =>
        json(c.res, 200, { ranges: Object.fromEntries(objstore.counts), puts: objstore.puts }),
      ),
    )
    .add(
      'POST',
      '/__objstore/reset',
      onStorage((c) => {
        objstore.counts.clear();
        objstore.puts.length = 0;
        objstore.bodies.clear();
        json(c.res, 200, {});
      }),
    )
    .add(
      'POST',
      '/__objstore/expire',
      onStorage((c) => {
        objstore.generation += 1;
        json(c.res, 200, { generation: objstore.generation });
      }),
    );
}
