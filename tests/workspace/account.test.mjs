// The account routes the settings window uses: devices and their revocation, synced settings.
//   tests/netns/run node --test tests/workspace/account.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { call, useWorkspaceServer } from './mainPages.mjs';
import { workspace, SEED } from './rest/index.mjs';

const PORT = 10143;
const ACME = `https://acme.velmora.test:${PORT}/api/v1`;
const CONTROL = `https://acme.velmora.test:${PORT}/__control/rest`;

const signIn = async (device) => {
  const r = await call(`${ACME}/auth/login`, {
    method: 'POST',
    body: { email: 'ada@acme.test', password: SEED.password, device },
  });
  assert.equal(r.status, 200);
  return r.json.tokens;
};

useWorkspaceServer({ port: PORT, controlPort: 10199 });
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

describe('account controls', () => {
  it('make sign-in fail, ask for a password change, disable a user and suspend or reconfigure a workspace', async () => {
    await call(CONTROL + '/account', { method: 'POST', body: { loginFails: true } });
    const failed = await call(`${ACME}/auth/login`, {
      method: 'POST',
      body: { email: 'ada@acme.test', password: SEED.password },
    });
    assert.equal(failed.status, 500);
    await call(CONTROL + '/account', { method: 'POST', body: { loginFails: false } });

    await call(CONTROL + '/user', {
      method: 'POST',
      body: { email: 'ada@acme.test', mustChangePassword: true },
    });
    const tokens = await signIn({ platform: 'macos' });
    const me = await call(`${ACME}/me`, { token: tokens.accessToken });
    assert.equal(me.json.user.mustChangePassword, true);

    const tenant = await call(CONTROL + '/tenant', {
      method: 'POST',
      body: { slug: 'acme', policies: { tasksEnabled: true } },
    });
    assert.equal(tenant.json.policies.tasksEnabled, true);
    assert.equal(
      (await call(`${ACME}/me`, { token: tokens.accessToken })).json.tenant.policies.tasksEnabled,
      true,
    );

    await call(CONTROL + '/tenant', { method: 'POST', body: { slug: 'acme', suspended: true } });
    assert.equal((await call(`${ACME}/me`, { token: tokens.accessToken })).status, 403);
    await call(CONTROL + '/tenant', { method: 'POST', body: { slug: 'acme', suspended: false } });
    await call(CONTROL + '/user', { method: 'POST', body: { email: 'ada@acme.test', disabled: true } });
    assert.equal((await call(`${ACME}/me`, { token: tokens.accessToken })).status, 403);
    assert.equal(
      (await call(CONTROL + '/user', { method: 'POST', body: { email: 'nobody@acme.test' } })).status,
      404,
    );
  });
});
