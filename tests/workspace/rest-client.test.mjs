// The front end's session store and REST client (ui/net, run in Node as a page) against the local
// workspace server over HTTPS inside the private test network:
//   tests/netns/run node --test tests/workspace/rest-client.test.mjs
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';

import { createDesktop, openPage } from './rest/page.mjs';
import { SEED, workspace } from './rest/index.mjs';
import { startWorkspaceServer } from './server.mjs';

const PORT = 9543;
const HOST = `acme.velmora.test:${PORT}`;
let server;
let desktop;
let pages = [];

const open = async () => {
  const page = await openPage(desktop);
  pages.push(page);
  return page;
};
const served = (path) => server.stats.requests.filter((r) => r.path.startsWith(`/api/v1${path}`));
const header = (entry, name) => entry.headers.find(([n]) => n === name)?.[1];

async function signedIn(page = undefined) {
  const p = page ?? (await open());
  const reply = await p.api.login(HOST, 'ada@acme.test', SEED.password);
  await p.session.storeSession(HOST, reply);
  return p;
}

before(async () => {
  server = await startWorkspaceServer({ port: PORT, h1Port: PORT + 1, controlPort: 9299 });
});
after(() => server?.close());
beforeEach(() => {
  workspace.reset();
  server.stats.requests.length = 0;
  server.stats.closedEarly.length = 0;
  desktop = createDesktop();
  globalThis.localStorage.clear();
});
afterEach(async () => {
  await Promise.all(pages.map((p) => p.close()));
  pages = [];
});

describe('session over the bridge', () => {
  it('signs in, sends the client headers and bearer, and survives a restart with its pin', async () => {
    const page = await signedIn();
    const [login] = served('/auth/login');
    assert.equal(header(login, 'x-client-platform'), 'windows');
    assert.equal(header(login, 'x-client-version'), '1.5.0');
    assert.equal(header(login, 'authorization'), undefined);
    const device = JSON.parse(desktop.secrets.get('session')).deviceId;
    assert.equal(globalThis.localStorage.getItem('velmora.deviceId'), device);

    const me = await page.api.me();
    assert.equal(me.user.id, 'u-ada');
    const accessToken = JSON.parse(desktop.secrets.get('session')).accessToken;
    assert.equal(header(served('/me')[0], 'authorization'), `Bearer ${accessToken}`);
    await page.close();
    pages = [];

    // A new process: nothing in memory, the pin kept natively, the session read from the store.
    const restarted = await open();
    assert.equal(desktop.pins.session, HOST);
    assert.equal(await restarted.session.hasSession(), true);
    assert.equal((await restarted.api.me()).user.id, 'u-ada');
    assert.equal(desktop.pins.session, HOST);
    assert.equal(served('/auth/refresh').length, 0);
    // The next sign-in names the device it already has.
    const again = await restarted.api.login(HOST, 'ada@acme.test', SEED.password);
    assert.equal(again.tokens.deviceId, device);
    assert.equal(workspace.devices.size, 1);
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
      assert.equal(answers.length, 10);
      assert.equal(served('/auth/refresh').length, refreshes);
    });
  }

  it('a 401 then a 200 returns the retry’s answer; a second 401 is ApiError 401', async () => {
    const page = await signedIn();
    workspace.switches.rejectAuthorized = 1;
    assert.equal((await page.api.me()).user.id, 'u-ada');
    assert.equal(served('/auth/refresh').length, 1);
    assert.equal(served('/me').length, 2);

    workspace.switches.rejectAuthorized = 2;
    await assert.rejects(page.api.me(), { name: 'ApiError', status: 401, code: 'TOKEN_EXPIRED' });
    assert.equal(served('/auth/refresh').length, 2);
  });

  it('a refresh refused with code X clears the session; ACCOUNT_DISABLED keeps it', async () => {
    const page = await signedIn();
    workspace.switches.refreshFault = 'disabled';
    workspace.switches.rejectAuthorized = 1;
    await assert.rejects(page.api.me(), {
      message: 'refresh 401 ACCOUNT_DISABLED — disabled akışı sahiplenir',
    });
    assert.equal(desktop.secrets.has('session'), true);

    workspace.switches.refreshFault = 'code';
    workspace.switches.refreshCode = 'X';
    workspace.switches.rejectAuthorized = 1;
    await assert.rejects(page.api.me(), (e) => e.name === 'AuthLostError' && e.code === 'X');
    assert.equal(desktop.secrets.has('session'), false);
    assert.equal(desktop.pins.session, null);
    await assert.rejects(page.api.me(), { name: 'AuthLostError', code: 'NO_SESSION' });
  });

  it('two windows renewing at once with rotation: the one refused adopts the other’s token', async () => {
    workspace.switches.rotateRefresh = true;
    const first = await signedIn();
    const second = await open();
    const sent = JSON.parse(desktop.secrets.get('session')).refreshToken;
    // The refused window reads the store only after the winner has written its renewal.
    desktop.beforeAnswer = async (args, meta) => {
      if (!args.url.endsWith('/auth/refresh') || meta.status !== 401) return;
      while (JSON.parse(desktop.secrets.get('session')).refreshToken === sent) {
        await new Promise((r) => setTimeout(r, 5));
      }
    };
    const [a, b] = await Promise.all([first.session.refreshSession(), second.session.refreshSession()]);
    assert.equal(served('/auth/refresh').length, 2);
    assert.equal(a.refreshToken, b.refreshToken);
    assert.notEqual(a.refreshToken, sent);
    assert.equal(JSON.parse(desktop.secrets.get('session')).refreshToken, a.refreshToken);
    assert.equal((await second.api.me()).user.id, 'u-ada');
    assert.equal((await first.api.me()).user.id, 'u-ada');
  });

  it('a stalled refresh gives up after 15 s and the server sees the request closed', async () => {
    const page = await signedIn();
    workspace.switches.refreshFault = 'stall';
    const started = Date.now();
    await assert.rejects(page.session.refreshSession(), {
      name: 'RefreshTimeoutError',
      message: 'refresh timeout after 15000ms',
    });
    const took = Date.now() - started;
    assert.ok(took >= 14_900 && took < 17_000, `took ${took} ms`);
    for (let i = 0; i < 50 && server.stats.closedEarly.length === 0; i++)
      await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(server.stats.closedEarly, ['/api/v1/auth/refresh']);
    assert.equal(desktop.inflight.size, 0);
    assert.equal(desktop.secrets.has('session'), true);
  });

  it('path parameters stay inside their segment', async () => {
    const page = await signedIn();
    await assert.rejects(page.api.conversation('../../me'), { name: 'ApiError', status: 404 });
    assert.equal(served('/conversations/').at(-1).path, '/api/v1/conversations/..%2F..%2Fme');
    assert.equal(served('/me').length, 0);
  });
});
