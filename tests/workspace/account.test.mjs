// The account routes the settings window uses: devices and their revocation, synced settings.
//   tests/netns/run node --test tests/workspace/account.test.mjs
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { workspace, SEED } from './rest/index.mjs';
import { startWorkspaceServer } from './server.mjs';

const PORT = 9743;
const ACME = `https://acme.velmora.test:${PORT}/api/v1`;
const CONTROL = `https://acme.velmora.test:${PORT}/__control/rest`;
let server;

async function call(url, { method = 'GET', body, token } = {}) {
  const headers = {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await globalThis.fetch(url, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : undefined };
}

const signIn = async (device) => {
  const r = await call(`${ACME}/auth/login`, {
    method: 'POST',
    body: { email: 'ada@acme.test', password: SEED.password, device },
  });
  assert.equal(r.status, 200);
  return r.json.tokens;
};

before(async () => {
  server = await startWorkspaceServer({ port: PORT, h1Port: PORT + 1, controlPort: 9499 });
});
after(() => server?.close());
beforeEach(() => workspace.reset());

describe('devices', () => {
  it('lists my devices with the current one marked; revoking another ends its tokens', async () => {
    const mac = await signIn({ platform: 'macos', deviceName: 'Ada’s Mac', appVersion: '1.5.0' });
    const pc = await signIn({ platform: 'windows' });
    const list = await call(`${ACME}/me/devices`, { token: mac.accessToken });
    assert.equal(list.status, 200);
    const byId = Object.fromEntries(list.json.items.map((d) => [d.id, d]));
    assert.deepEqual(
      {
        current: byId[mac.deviceId].current,
        name: byId[mac.deviceId].name,
        connected: byId[mac.deviceId].isConnected,
      },
      { current: true, name: 'Ada’s Mac', connected: false },
    );
    assert.equal(byId[pc.deviceId].current, false);

    const revoke = await call(`${ACME}/me/devices/${pc.deviceId}/revoke`, {
      method: 'POST',
      token: mac.accessToken,
    });
    assert.equal(revoke.status, 204);
    const refresh = await call(`${ACME}/auth/refresh`, {
      method: 'POST',
      body: { refreshToken: pc.refreshToken },
    });
    assert.equal(refresh.status, 401);
    const after = await call(`${ACME}/me/devices`, { token: mac.accessToken });
    assert.deepEqual(
      after.json.items.map((d) => d.id),
      [mac.deviceId],
    );
    const again = await call(`${ACME}/me/devices/${pc.deviceId}/revoke`, {
      method: 'POST',
      token: mac.accessToken,
    });
    assert.equal(again.status, 404);
  });
});

describe('synced settings', () => {
  it('keeps the four settings, and the mobile-push one only once the server knows it', async () => {
    const { accessToken: token } = await signIn({ platform: 'macos' });
    const body = { readReceipts: false, showOnline: true, notifSound: true, showMessagePreview: false };
    assert.equal(
      (
        await call(`${ACME}/me/settings`, {
          method: 'PUT',
          token,
          body: { ...body, suppressMobilePushWhenActive: true },
        })
      ).status,
      204,
    );
    let me = await call(`${ACME}/me`, { token });
    assert.deepEqual(me.json.settings, body);

    await call(CONTROL + '/account', { method: 'POST', body: { knowsSuppressPush: true } });
    me = await call(`${ACME}/me`, { token });
    assert.equal(me.json.settings.suppressMobilePushWhenActive, false);
    await call(`${ACME}/me/settings`, { method: 'PUT', token, body: { suppressMobilePushWhenActive: true } });
    me = await call(`${ACME}/me`, { token });
    assert.equal(me.json.settings.suppressMobilePushWhenActive, true);

    const bad = await call(`${ACME}/me/settings`, { method: 'PUT', token, body: { readReceipts: 'no' } });
    assert.equal(bad.status, 400);
  });

  it('a switch makes the legal texts fail', async () => {
    await call(CONTROL + '/account', { method: 'POST', body: { legalTextsFail: true } });
    assert.equal((await call(`${ACME}/kvkk/texts`)).status, 500);
    assert.equal((await call(CONTROL + '/account', { method: 'POST', body: { nope: 1 } })).status, 400);
  });
});
