// The update host of the workspace server, checked with Debian's minisign as the independent
// verifier of what it signs:
//   tests/netns/run node --test tests/workspace/update.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { useWorkspaceServer } from './mainPages.mjs';
import { SEED, workspace } from './rest/index.mjs';
import { update } from './update/index.mjs';

const PORT = 10443;
const HOST = `https://downloads.velmora.test:${PORT}`;
const ACME = `https://acme.velmora.test:${PORT}/api/v1`;
const here = path.dirname(fileURLToPath(import.meta.url));
const PUB = path.join(here, 'update', 'signing.pub');
let dir;

async function get(url, init) {
  const res = await globalThis.fetch(url, init);
  return { status: res.status, body: Buffer.from(await res.arrayBuffer()), headers: res.headers };
}

const control = (switches) =>
  globalThis.fetch(`${HOST}/__control/update`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ switches }),
  });

// Fetches manifest and artifact and asks minisign whether the artifact verifies.
async function minisignAccepts() {
  const m = JSON.parse((await get(`${HOST}/desktop/latest.json`)).body.toString());
  const entry = m.platforms['linux-x86_64'];
  const art = await get(entry.url.replace('downloads.velmora.test', `downloads.velmora.test:${PORT}`));
  fs.writeFileSync(path.join(dir, 'a'), art.body);
  fs.writeFileSync(path.join(dir, 'a.minisig'), Buffer.from(entry.signature, 'base64'));
  try {
    execFileSync('minisign', ['-V', '-q', '-p', PUB, '-m', path.join(dir, 'a')], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

useWorkspaceServer({ port: PORT, controlPort: 10499 });
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'update-host-'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));
beforeEach(() => {
  update.reset();
  workspace.reset();
});

describe('release manifest and artifact', () => {
  it('serves a manifest whose artifact minisign accepts, and counts both', async () => {
    const res = await get(`${HOST}/desktop/latest.json`);
    const m = JSON.parse(res.body.toString());
    assert.equal(m.version, '1.6.0');
    assert.match(
      m.platforms['linux-x86_64'].url,
      /^https:\/\/downloads\.velmora\.test\/desktop\/artifacts\//,
    );
    assert.equal(await minisignAccepts(), true);
    assert.deepEqual([update.counts.manifest, update.counts.artifact], [2, 1]);
  });

  for (const [name, switches, accepted] of [
    ['legacy signature', { signature: 'legacy' }, true],
    ['another key', { signature: 'otherKey' }, false],
    ['altered trusted comment', { signature: 'badComment' }, false],
    ['tampered artifact', { tamper: true }, false],
  ]) {
    it(`${name}: minisign ${accepted ? 'accepts' : 'refuses'}`, async () => {
      await control(switches);
      assert.equal(await minisignAccepts(), accepted);
    });
  }

  it('answers only on the update host', async () => {
    assert.equal((await get(`https://acme.velmora.test:${PORT}/desktop/latest.json`)).status, 404);
  });

  it('announces no length when asked to', async () => {
    await control({ length: 'none' });
    const res = await get(`${HOST}/desktop/artifacts/velmora-1.6.0`);
    assert.equal(res.headers.get('content-length'), null);
    assert.equal(res.body.toString(), update.switches.artifact);
  });
});

describe('device stamp and version policy', () => {
  it('records the app version of PUT /devices/me/push-tokens', async () => {
    const login = await globalThis
      .fetch(`${ACME}/auth/login`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ email: 'ada@acme.test', password: SEED.password, device: {} }),
      })
      .then((r) => r.json());
    const res = await globalThis.fetch(`${ACME}/devices/me/push-tokens`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${login.tokens.accessToken}` },
      body: JSON.stringify({ appVersion: '1.5.0' }),
    });
    assert.equal(res.status, 204);
    assert.deepEqual(
      update.counts.pushTokens.map((p) => p.appVersion),
      ['1.5.0'],
    );
    const unauth = await globalThis.fetch(`${ACME}/devices/me/push-tokens`, { method: 'PUT', body: '{}' });
    assert.equal(unauth.status, 401);
  });

  it('sets the version policy the REST side answers', async () => {
    await globalThis.fetch(`${HOST}/__control/update/version-check`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ latestVersion: '1.7.0', forceUpdate: true }),
    });
    const res = await globalThis.fetch(`${ACME}/app/version-check`).then((r) => r.json());
    assert.deepEqual(res, { latestVersion: '1.7.0', forceUpdate: true });
  });
});
