// The settings window in Chromium beside `main` on one storage, against the workspace server:
// synced settings, devices revoked against real sessions, legal texts with their retry, and the
// update check:
//   tests/netns/run node --test tests/e2e/settings.test.mjs
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';
import { signedInApp } from './signedIn.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const env = useBrowser();
let server;
const ACME = 'https://acme.velmora.test';

before(async () => {
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8099 });
});
after(() => server?.close());
beforeEach(() => workspace.reset());

const post = (path, body) =>
  globalThis.fetch(ACME + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });

async function otherDevice() {
  const r = await post('/api/v1/auth/login', {
    email: 'ada@acme.test',
    password: SEED.password,
    device: { platform: 'windows', deviceName: 'Ofis PC' },
  });
  return (await r.json()).tokens;
}

const row = (page, label) =>
  page.locator('div', { hasText: label }).locator('xpath=ancestor::div[2]').first();

describe('settings window', () => {
  it('syncs a setting, revokes another device, retries the legal texts and checks for updates', async () => {
    const pc = await otherDevice();
    const { app, main } = await signedInApp(env);
    try {
      await main.waitForSelector('.mainFrame');
      const settings = await app.open('settings');
      await settings.waitForSelector('.settingsWindow');

      // Read receipts off reaches the server and the main window.
      await settings.locator('[data-nav="privacy"]').click();
      await row(settings, 'Okundu bilgisi').locator('button').first().click();
      await settings.waitForFunction(
        () => JSON.parse(localStorage.getItem('velmora.settings') ?? '{}').readReceipts === false,
      );
      const ada = [...workspace.users.values()].find((u) => u.email === 'ada@acme.test');
      for (let i = 0; i < 50 && ada.settings.readReceipts !== false; i++)
        await new Promise((r) => setTimeout(r, 50));
      assert.equal(ada.settings.readReceipts, false);

      // The other device: listed, revoked, and its session ends on the server.
      await settings.getByText('Ofis PC').waitFor();
      await settings.locator('.deviceRow', { hasText: 'Ofis PC' }).getByText('Oturumu kapat').click();
      await settings.getByRole('button', { name: 'Cihazın oturumunu kapat' }).click();
      await settings.locator('.deviceRow', { hasText: 'Ofis PC' }).waitFor({ state: 'detached' });
      const refresh = await post('/api/v1/auth/refresh', { refreshToken: pc.refreshToken });
      assert.equal(refresh.status, 401);

      // Legal texts: a failure shows the retry line, the retry loads them.
      await post('/__control/rest/account', { legalTextsFail: true });
      await post('/__control/update/version-check', { latestVersion: '1.6.0' });
      await settings.locator('[data-nav="about"]').click();
      await settings.locator('.legalError').waitFor();
      await post('/__control/rest/account', { legalTextsFail: false });
      await settings.getByText('Yeniden dene', { exact: true }).click();
      await settings.locator('.aboutRow').first().waitFor();

      await settings.getByText('Güncellemeleri denetle').click();
      await settings.getByText('Yeni sürüm v1.6.0 yayında — BT yöneticinizden edinin').waitFor();
      assert.deepEqual(
        app.errors('settings').filter((e) => e.type === 'pageerror'),
        [],
      );
    } finally {
      await app.close();
    }
  });
});
