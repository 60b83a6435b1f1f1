// The main window's frame in Chromium, signed in against the workspace server: the app lock kept
// across a reload and a relaunch, re-login, and nothing under the cover reachable:
//   tests/netns/run node --test tests/e2e/frame.test.mjs
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';
import { signedInApp } from './signedIn.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const env = useBrowser();
let server;

before(async () => {
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8099 });
});
after(() => server?.close());
beforeEach(() => workspace.reset());

const lockChanges = (app) =>
  app
    .callsOf('plugin:event|emit')
    .filter((c) => c.args.event === 'lock:changed' && c.label === 'main')
    .map((c) => c.args.payload.locked);

describe('main window frame', () => {
  it('locks when idle, stays locked across a reload and a relaunch, and unlocks with the password', async () => {
    const { app, main } = await signedInApp(env, { settings: { idleMinutes: 1 } });
    try {
      await main.clock.install();
      await main.reload();
      await main.waitForSelector('.mainFrame');
      await main.mouse.move(10, 10);
      await main.clock.runFor(60_000 + 16_000);
      await main.waitForSelector('.lockScreen');

      // A reload of the page (the crash shield's) comes back locked, and says so to the windows.
      const before = app.calls.length;
      await main.reload();
      await main.waitForSelector('.lockScreen');
      assert.equal(
        app.calls
          .slice(before)
          .some(
            (c) => c.cmd === 'plugin:event|emit' && c.args.event === 'lock:changed' && c.args.payload.locked,
          ),
        true,
      );
      // A relaunch: a new page of main on the same storage.
      await main.close();
      const again = await app.open('main');
      await again.waitForSelector('.lockScreen');

      // Tab never leaves the cover.
      for (let i = 0; i < 6; i++) {
        await again.keyboard.press('Tab');
        assert.equal(await again.evaluate(() => !!document.activeElement?.closest('.lockScreen')), true);
      }
      assert.equal(
        await again.evaluate(() => document.querySelector('.frameBody')?.hasAttribute('inert')),
        true,
      );

      await again.locator('.lockPassword').fill('yanlış');
      await again.keyboard.press('Enter');
      await again.locator('.lockError').waitFor();
      await again.getByText('Şifre yanlış — yeniden deneyin').waitFor();
      await again.locator('.lockPassword').fill(SEED.password);
      await again.keyboard.press('Enter');
      await again.waitForSelector('.lockScreen', { state: 'detached' });
      assert.equal(await again.evaluate(() => localStorage.getItem('velmora.appLocked')), null);
      assert.equal(lockChanges(app).at(-1), false);
      // (The page's realtime link to the test server is not trusted by this browser: only thrown errors count.)
      assert.deepEqual(
        app.errors('main').filter((e) => e.type === 'pageerror'),
        [],
      );
    } finally {
      await app.close();
    }
  });

  it('a forced password change shows its notice instead of the frame', async () => {
    await globalThis.fetch('https://acme.velmora.test/__control/rest/user', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'ada@acme.test', mustChangePassword: true }),
    });
    const { desktopHandlers } = await import('./harness.mjs');
    const { handlers } = await desktopHandlers();
    const app = await env.startApp({ handlers });
    try {
      const { signInThroughLogin } = await import('./signedIn.mjs');
      await signInThroughLogin(await app.open('login'));
      const main = await app.open('main');
      await main.waitForSelector('.forcedPasswordScreen');
    } finally {
      await app.close();
    }
  });
});
