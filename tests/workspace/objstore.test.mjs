// The storage host and the file download route of the workspace server:
//   tests/netns/run node --test tests/workspace/objstore.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { useWorkspaceServer } from './mainPages.mjs';
import { SEED } from './rest/index.mjs';
import { objectByte, objstore, signUrl } from './routes/objstore.mjs';

const { fetch } = globalThis;
const PORT = 9643;
const at = (url) => url.replace('bucket.objstore.test/', `bucket.objstore.test:${PORT}/`);

useWorkspaceServer({ port: PORT, controlPort: 9399 });

describe('storage host', () => {
  it('serves ranges of generated objects and counts each range', async () => {
    const url = at(signUrl({ path: '/o/5000/a' }));
    for (let i = 0; i < 2; i++) {
      const res = await fetch(url, { headers: { range: 'bytes=4000-' } });
      assert.equal(res.status, 206);
      assert.equal(res.headers.get('content-range'), 'bytes 4000-4999/5000');
      const body = Buffer.from(await res.arrayBuffer());
      assert.equal(body.length, 1000);
      assert.equal(body[0], objectByte(4000));
    }
    assert.equal(objstore.counts.get('/o/5000/a|bytes=4000-'), 2);
    assert.equal((await fetch(url, { headers: { range: 'bytes=5000-' } })).status, 416);
    const whole = await fetch(at(signUrl({ path: '/o/5000/a', mode: 'ignore-range' })), {
      headers: { range: 'bytes=10-20' },
    });
    assert.equal(whole.status, 200);
    assert.equal((await whole.arrayBuffer()).byteLength, 5000);
  });

  it('refuses unsigned, tampered, expired and revoked URLs', async () => {
    const good = at(signUrl({ path: '/o/10/b' }));
    const cases = [
      ['unsigned', at('https://bucket.objstore.test/o/10/b')],
      ['another path', good.replace('/o/10/b', '/o/11/b')],
      ['expired', at(signUrl({ path: '/o/10/b', ttlMs: -1 }))],
    ];
    for (const [name, url] of cases) assert.equal((await fetch(url)).status, 403, name);
    assert.equal((await fetch(good)).status, 200);
    objstore.generation += 1;
    assert.equal((await fetch(good)).status, 403);
  });

  it('takes a pre-signed PUT only with its signed content type', async () => {
    const url = at(signUrl({ method: 'PUT', path: '/up/c.pdf', ct: 'application/pdf' }));
    const put = (ct) => fetch(url, { method: 'PUT', headers: { 'content-type': ct }, body: 'abc' });
    assert.equal((await put('text/plain')).status, 403);
    assert.equal((await put('application/pdf')).status, 200);
    assert.equal(objstore.puts.at(-1).length, 3);
    const get = at(signUrl({ path: '/up/c.pdf' }));
    assert.equal((await fetch(get, { method: 'PUT', body: 'x' })).status, 403);
  });
});

describe('file download route', () => {
  it('redirects a bearer to a signed storage URL or answers the body', async () => {
    const base = `https://acme.velmora.test:${PORT}/api/v1`;
    const login = await fetch(`${base}/auth/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'ada@acme.test', password: SEED.password, device: {} }),
    }).then((r) => r.json());
    const auth = { authorization: `Bearer ${login.tokens.accessToken}` };
    assert.equal((await fetch(`${base}/files/100/download`, { redirect: 'manual' })).status, 401);
    const moved = await fetch(`${base}/files/100~short/download`, { headers: auth, redirect: 'manual' });
    assert.equal(moved.status, 302);
    assert.match(
      moved.headers.get('location'),
      /^https:\/\/bucket\.objstore\.test\/o\/100\/100-short\?.*mode=short/,
    );
    const inline = await fetch(`${base}/files/body-300/download`, { headers: auth });
    assert.equal(inline.status, 200);
    assert.equal((await inline.arrayBuffer()).byteLength, 300);
  });
});
