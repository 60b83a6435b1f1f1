// The REST core of the workspace server, spoken to over HTTPS inside the private test network:
//   tests/netns/run node --test tests/workspace/rest.test.mjs
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { beforeEach, describe, it } from 'node:test';

import { useWorkspaceServer } from './mainPages.mjs';
import { workspace, SEED } from './rest/index.mjs';

const PORT = 9443;
const ACME = `https://acme.velmora.test:${PORT}/api/v1`;
const OTHER = `https://other.velmora.test:${PORT}/api/v1`;

async function call(base, path, { method = 'GET', body, token, raw, signal } = {}) {
  const headers = {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await globalThis.fetch(base + path, {
    method,
    headers,
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
    signal,
  });
  const text = await res.text();
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json, type: res.headers.get('content-type') };
}

const signIn = (email = 'ada@acme.test', password = SEED.password, device = { platform: 'windows' }) =>
  call(ACME, '/auth/login', { method: 'POST', body: { email, password, device } });

useWorkspaceServer({ port: PORT, controlPort: 9199 });
beforeEach(() => workspace.reset());

describe('sign-in', () => {
  it('answers the profile with nested tokens and reuses a known device id', async () => {
    const first = await signIn();
    assert.equal(first.status, 200);
    assert.deepEqual(Object.keys(first.json), ['user', 'tenant', 'settings', 'kvkk', 'tokens']);
    assert.deepEqual(first.json.tenant, {
      slug: 'acme',
      name: 'Acme Lojistik',
      policies: { passwordResetMode: 'self' },
    });
    assert.equal(first.json.user.email, 'ada@acme.test');
    assert.equal(first.json.user.password, undefined);
    const { tokens } = first.json;
    assert.deepEqual(Object.keys(tokens).sort(), [
      'accessExpiresIn',
      'accessToken',
      'deviceId',
      'refreshToken',
    ]);
    assert.equal(tokens.accessExpiresIn, 900);
    assert.equal(first.json.kvkk.currentVersion, 3);

    const again = await signIn('ADA@acme.test', SEED.password, { id: tokens.deviceId, platform: 'macos' });
    assert.equal(again.json.tokens.deviceId, tokens.deviceId);
    // Someone else's device id is not taken over.
    const other = await signIn('can@acme.test', SEED.password, { id: tokens.deviceId });
    assert.notEqual(other.json.tokens.deviceId, tokens.deviceId);
  });

  const refusals = [
    {
      name: 'wrong password',
      run: () => signIn('ada@acme.test', 'nope'),
      status: 401,
      code: 'INVALID_CREDENTIALS',
    },
    { name: 'unknown address', run: () => signIn('zz@acme.test'), status: 401, code: 'INVALID_CREDENTIALS' },
    {
      name: 'user of another workspace',
      run: () => signIn('oz@other.test'),
      status: 401,
      code: 'INVALID_CREDENTIALS',
    },
    { name: 'disabled account', run: () => signIn('ece@acme.test'), status: 403, code: 'ACCOUNT_DISABLED' },
    {
      name: 'suspended workspace',
      run: () => {
        workspace.tenants.get('acme').suspended = true;
        return signIn();
      },
      status: 403,
      code: 'TENANT_SUSPENDED',
    },
    {
      name: 'unknown workspace',
      run: () => call(`https://velmora.test:${PORT}/api/v1`, '/auth/login', { method: 'POST', body: {} }),
      status: 404,
      code: 'TENANT_NOT_FOUND',
    },
    {
      name: 'missing password',
      run: () => call(ACME, '/auth/login', { method: 'POST', body: { email: 'ada@acme.test' } }),
      status: 400,
      code: 'VALIDATION_FAILED',
    },
    {
      name: 'a body that is not JSON',
      run: () => call(ACME, '/auth/login', { method: 'POST', raw: '{email' }),
      status: 400,
      code: 'BAD_JSON',
    },
  ];
  for (const r of refusals) {
    it(`${r.name} → ${r.status} ${r.code} in the envelope`, async () => {
      const res = await r.run();
      assert.equal(res.status, r.status);
      assert.equal(res.json.error.code, r.code);
      assert.equal(typeof res.json.error.message, 'string');
      assert.equal(res.json.error.retryable, false);
    });
  }
});

describe('renewal', () => {
  it('renews the access token and keeps the refresh token unless rotation is on', async () => {
    const { tokens } = (await signIn()).json;
    const kept = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.equal(kept.status, 200);
    assert.deepEqual(Object.keys(kept.json), ['deviceId', 'refreshToken', 'accessToken', 'accessExpiresIn']);
    assert.equal(kept.json.refreshToken, tokens.refreshToken);
    assert.notEqual(kept.json.accessToken, tokens.accessToken);
    assert.equal(kept.json.deviceId, tokens.deviceId);

    workspace.switches.rotateRefresh = true;
    const rotated = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.notEqual(rotated.json.refreshToken, tokens.refreshToken);
    const replay = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.equal(replay.status, 401);
    assert.equal(replay.json.error.code, 'REFRESH_INVALID');
  });

  it('a refresh token of one workspace is refused by another', async () => {
    const { tokens } = (await signIn()).json;
    const res = await call(OTHER, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.equal(res.status, 401);
  });

  const faults = [
    { fault: 'disabled', status: 401, code: 'ACCOUNT_DISABLED' },
    { fault: 'suspended', status: 403, code: 'TENANT_SUSPENDED' },
    { fault: 'code', status: 401, code: 'REFRESH_REVOKED' },
    { fault: 'bare401', status: 401, code: undefined, text: '' },
    { fault: 'html401', status: 401, code: undefined, type: 'text/html' },
  ];
  for (const f of faults) {
    it(`switch ${f.fault} → ${f.status} ${f.code ?? 'without a code'}`, async () => {
      workspace.switches.refreshFault = f.fault;
      const res = await call(ACME, '/auth/refresh', { method: 'POST', body: { refreshToken: 'whatever' } });
      assert.equal(res.status, f.status);
      assert.equal(res.json?.error?.code, f.code);
      if (f.text !== undefined) assert.equal(res.text, f.text);
      if (f.type) assert.equal(res.type, f.type);
    });
  }

  it('a disabled user or suspended workspace is refused on renewal with its code', async () => {
    const { tokens } = (await signIn()).json;
    workspace.users.get('u-ada').disabled = true;
    const disabled = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.deepEqual([disabled.status, disabled.json.error.code], [401, 'ACCOUNT_DISABLED']);
    workspace.users.get('u-ada').disabled = false;
    workspace.tenants.get('acme').suspended = true;
    const suspended = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.deepEqual([suspended.status, suspended.json.error.code], [403, 'TENANT_SUSPENDED']);
  });

  it('a stalled refresh never answers and is seen closed when the client gives up', async () => {
    workspace.switches.refreshFault = 'stall';
    await assert.rejects(
      call(ACME, '/auth/refresh', { method: 'POST', body: {}, signal: globalThis.AbortSignal.timeout(300) }),
      { name: 'TimeoutError' },
    );
    for (let i = 0; i < 50 && workspace.cancelled.length === 0; i++)
      await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(workspace.cancelled, ['/api/v1/auth/refresh']);
  });

  it('a stalled refresh over HTTP/2 is seen cancelled when its stream is reset', async () => {
    workspace.switches.refreshFault = 'stall';
    const session = http2.connect(`https://acme.velmora.test:${PORT}`);
    const stream = session.request({ ':method': 'POST', ':path': '/api/v1/auth/refresh' });
    stream.on('error', () => {});
    stream.end('{}');
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(workspace.cancelled, []);
    stream.close(http2.constants.NGHTTP2_CANCEL);
    for (let i = 0; i < 50 && workspace.cancelled.length === 0; i++)
      await new Promise((r) => setTimeout(r, 20));
    session.close();
    assert.deepEqual(workspace.cancelled, ['/api/v1/auth/refresh']);
  });
});

describe('authorised routes', () => {
  it('GET /me answers the profile for the bearer and refuses without one', async () => {
    const { tokens } = (await signIn()).json;
    const me = await call(ACME, '/me', { token: tokens.accessToken });
    assert.equal(me.status, 200);
    assert.deepEqual(Object.keys(me.json), ['user', 'tenant', 'settings', 'kvkk']);
    assert.equal(me.json.user.id, 'u-ada');
    const bare = await call(ACME, '/me');
    assert.deepEqual([bare.status, bare.json.error.code], [401, 'UNAUTHORIZED']);
    const elsewhere = await call(OTHER, '/me', { token: tokens.accessToken });
    assert.equal(elsewhere.status, 401);
  });

  it('expired and rejected tokens give 401 TOKEN_EXPIRED until renewed', async () => {
    workspace.switches.accessTtlSec = 0;
    const { tokens } = (await signIn()).json;
    const lapsed = await call(ACME, '/me', { token: tokens.accessToken });
    assert.deepEqual([lapsed.status, lapsed.json.error.code], [401, 'TOKEN_EXPIRED']);
    workspace.switches.accessTtlSec = 900;
    const renewed = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    workspace.switches.rejectAuthorized = 1;
    assert.equal((await call(ACME, '/me', { token: renewed.json.accessToken })).status, 401);
    assert.equal((await call(ACME, '/me', { token: renewed.json.accessToken })).status, 200);
  });

  it('logout revokes the device’s tokens', async () => {
    const { tokens } = (await signIn()).json;
    const out = await call(ACME, '/auth/logout', { method: 'POST', token: tokens.accessToken });
    assert.equal(out.status, 204);
    assert.equal((await call(ACME, '/me', { token: tokens.accessToken })).status, 401);
    const refresh = await call(ACME, '/auth/refresh', {
      method: 'POST',
      body: { refreshToken: tokens.refreshToken },
    });
    assert.equal(refresh.status, 401);
  });

  it('GET /app/version-check needs no session', async () => {
    workspace.version = { latestVersion: '1.6.0', forceUpdate: true };
    const res = await call(ACME, '/app/version-check');
    assert.deepEqual([res.status, res.json], [200, { latestVersion: '1.6.0', forceUpdate: true }]);
  });
});

describe('test control', () => {
  it('sets switches, refuses unknown ones, expires tokens and resets', async () => {
    const { tokens } = (await signIn()).json;
    const set = await call(ACME.replace('/api/v1', ''), '/__control/rest', {
      method: 'POST',
      body: { switches: { rotateRefresh: true } },
    });
    assert.equal(set.json.switches.rotateRefresh, true);
    const bad = await call(ACME.replace('/api/v1', ''), '/__control/rest', {
      method: 'POST',
      body: { switches: { nope: 1 } },
    });
    assert.deepEqual([bad.status, bad.json.error.code], [400, 'UNKNOWN_SWITCH']);
    await call(ACME.replace('/api/v1', ''), '/__control/rest/expire', { method: 'POST' });
    assert.equal((await call(ACME, '/me', { token: tokens.accessToken })).status, 401);
    await call(ACME.replace('/api/v1', ''), '/__control/rest/reset', { method: 'POST' });
    assert.equal(workspace.switches.rotateRefresh, false);
    assert.equal(workspace.devices.size, 0);
  });
});
