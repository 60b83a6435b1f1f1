// The front end's session store and REST client (ui/net, run in Node as pages) against the local
// workspace server over HTTPS inside the private test network. The workspace lives outside the
// base domain, so every request passes the allow-list only through the host pins.
//
// With a stand-in for the native side:  tests/netns/run node --test tests/workspace/rest-client.test.mjs
// Through the real native bridge, as the native test netns_rest_client_test runs it (it hosts the
// application and sets VELMORA_BRIDGE_FDS):  ctest -L netns -R rest_client, inside tests/netns/run
import assert from 'node:assert/strict';
import { after, afterEach, beforeEach, describe, it } from 'node:test';

import { useWorkspaceServer } from './mainPages.mjs';
import { createDesktop, nativeDesktop, openPage } from './rest/page.mjs';
import { SEED, workspace } from './rest/index.mjs';

const PORT = 9543;
const HOST = `outside.test:${PORT}`;
const EMAIL = 'ali@outside.test';
const fds = process.env.VELMORA_BRIDGE_FDS?.split(',').map(Number);
const native = fds ? nativeDesktop(fds[0], fds[1]) : null;
after(() => native?.close());
const ws = useWorkspaceServer({ port: PORT, controlPort: 9299 });
let desktop;
let pages = [];

const open = async () => {
  const page = await openPage(desktop);
  pages.push(page);
  return page;
};
const closePages = async () => {
  await Promise.all(pages.map((p) => p.close()));
  pages = [];
};
const served = (path) => ws.server.stats.requests.filter((r) => r.path.startsWith(`/api/v1${path}`));
const header = (entry, name) => entry.headers.find(([n]) => n === name)?.[1];
const stored = () => desktop.storedSession();

// Whether the native allow-list lets a request to the workspace through right now.
async function reachable() {
  try {
    await desktop.invoke('api_fetch', {
      method: 'GET',
      url: `https://${HOST}/api/v1/app/version-check`,
      headers: {},
      followRedirects: false,
    });
    return true;
  } catch (e) {
    if (String(e).startsWith('URL kapsam dışı: ')) return false;
    throw e;
  }
}

async function signedIn(page = undefined) {
  const p = page ?? (await open());
  const reply = await p.api.login(HOST, EMAIL, SEED.password);
  await p.session.storeSession(HOST, reply);
  return p;
}

beforeEach(async () => {
  workspace.reset();
  ws.server.stats.requests.length = 0;
  desktop = native ?? createDesktop();
  await desktop.invoke('secret_delete', { key: 'session' });
  await desktop.invoke('host_pin_clear');
  globalThis.localStorage.clear();
});
afterEach(closePages);

describe(`session and REST client (${native ? 'native bridge' : 'stand-in bridge'})`, () => {
  it('signs in, sends the client headers and bearer, and after a restart is still signed in and pinned', async () => {
    assert.equal(await reachable(), false);
    const page = await signedIn();
    const [login] = served('/auth/login');
    assert.equal(header(login, 'x-client-platform'), 'windows');
    assert.equal(header(login, 'x-client-version'), '1.5.0');
    assert.equal(header(login, 'authorization'), undefined);
    const { deviceId, accessToken } = await stored();
    assert.equal(globalThis.localStorage.getItem('velmora.deviceId'), deviceId);

    assert.equal((await page.api.me()).user.id, 'u-ali');
    assert.equal(header(served('/me')[0], 'authorization'), `Bearer ${accessToken}`);
    await closePages();

    // A new process: nothing in memory; the pin is restored natively, the session from the store.
    await desktop.restart();
    assert.equal(await reachable(), true);
    const restarted = await open();
    assert.equal(await restarted.session.hasSession(), true);
    assert.equal((await restarted.api.me()).user.id, 'u-ali');
    assert.equal(served('/auth/refresh').length, 0);
    // The next sign-in names the device it already has.
    const again = await restarted.api.login(HOST, EMAIL, SEED.password);
    assert.equal(again.tokens.deviceId, deviceId);
  });

  for (const { ttl, refreshes } of [
    { ttl: 61, refreshes: 0 },
    { ttl: 59, refreshes: 1 },
  ]) {
    it(`a token with ${ttl} s left: ${refreshes} refresh for ten concurrent requests`, async () => {
      workspace.switches.accessTtlSec = ttl;
      const page = await signedIn();
      workspace.switches.accessTtlSec = 900;
      const answers = await Promise.all(Array.from({ length: 10 }, () => page.api.me()));
      assert.deepEqual(
        answers.map((a) => a.user.id),
        Array(10).fill('u-ali'),
      );
      assert.equal(served('/auth/refresh').length, refreshes);
    });
  }

  it('a 401 then a 200 returns the retry’s answer; a second 401 is ApiError 401', async () => {
    const page = await signedIn();
    workspace.switches.rejectAuthorized = 1;
    assert.equal((await page.api.me()).user.id, 'u-ali');
    assert.equal(served('/auth/refresh').length, 1);
    assert.equal(served('/me').length, 2);

    workspace.switches.rejectAuthorized = 2;
    await assert.rejects(page.api.me(), { name: 'ApiError', status: 401, code: 'TOKEN_EXPIRED' });
    assert.equal(served('/auth/refresh').length, 2);
  });

  it('a refresh refused with code X clears the session and the pin; ACCOUNT_DISABLED keeps them', async () => {
    const page = await signedIn();
    workspace.switches.refreshFault = 'disabled';
    workspace.switches.rejectAuthorized = 1;
    await assert.rejects(page.api.me(), {
      message: 'refresh 401 ACCOUNT_DISABLED — disabled akışı sahiplenir',
    });
    assert.notEqual(await stored(), null);
    assert.equal(await reachable(), true);

    workspace.switches.refreshFault = 'code';
    workspace.switches.refreshCode = 'X';
    workspace.switches.rejectAuthorized = 1;
    await assert.rejects(page.api.me(), (e) => e.name === 'AuthLostError' && e.code === 'X');
    assert.equal(await stored(), null);
    assert.equal(await reachable(), false);
    await assert.rejects(page.api.me(), { name: 'AuthLostError', code: 'NO_SESSION' });
  });

  it('two windows renewing at once with rotation: the one refused adopts the other’s token', async () => {
    workspace.switches.rotateRefresh = true;
    workspace.switches.refreshRefusalDelayMs = 300;
    const first = await signedIn();
    const second = await open();
    const sent = (await stored()).refreshToken;
    const [a, b] = await Promise.all([first.session.refreshSession(), second.session.refreshSession()]);
    assert.equal(served('/auth/refresh').length, 2);
    assert.notEqual(a.refreshToken, sent);
    assert.equal(a.refreshToken, b.refreshToken);
    assert.equal((await stored()).refreshToken, a.refreshToken);
    assert.equal((await second.api.me()).user.id, 'u-ali');
    assert.equal((await first.api.me()).user.id, 'u-ali');
  });

  it('a stalled refresh gives up after 15 s and the server sees the request cancelled', async () => {
    const page = await signedIn();
    workspace.switches.refreshFault = 'stall';
    const started = Date.now();
    await assert.rejects(page.session.refreshSession(), {
      name: 'RefreshTimeoutError',
      message: 'refresh timeout after 15000ms',
    });
    const took = Date.now() - started;
    assert.ok(took >= 14_900 && took < 17_000, `took ${took} ms`);
    for (let i = 0; i < 100 && workspace.cancelled.length === 0; i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.deepEqual(workspace.cancelled, ['/api/v1/auth/refresh']);
    assert.notEqual(await stored(), null);
    if (desktop.inflight) assert.equal(desktop.inflight.size, 0);
  });

  it('path parameters stay inside their segment', async () => {
    const page = await signedIn();
    await assert.rejects(page.api.conversation('../../me'), { name: 'ApiError', status: 404 });
    assert.equal(served('/conversations/').at(-1).path, '/api/v1/conversations/..%2F..%2Fme');
    assert.equal(served('/me').length, 0);
  });
});
