// The sign-in window in Chromium against the local workspace server, through the stand-in
// desktop's HTTPS bridge, inside the private test network (./x test runs it there):
//   tests/netns/run node --test tests/e2e/signin.test.mjs
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { desktopHandlers, useBrowser } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const env = useBrowser();
let server;

before(async () => {
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8099 });
});
after(() => server?.close());
beforeEach(() => workspace.reset());

async function startLogin() {
  const { desktop, handlers } = await desktopHandlers();
  const app = await env.startApp({ handlers });
  const page = await app.open('login');
  await page.waitForSelector('.loginScreen');
  return { app, page, desktop };
}

const step = (page) => page.locator('.loginScreen').getAttribute('data-step');
const waitStep = (page, name) => page.waitForSelector(`.loginScreen[data-step="${name}"]`);
const alertText = async (page) => (await page.waitForSelector('[role="alert"]')).textContent();
const emitted = (app, event) =>
  app
    .callsOf('plugin:event|emit')
    .filter((c) => c.args.event === event)
    .map((c) => c.args.payload);

async function waitHidden(app) {
  for (let i = 0; i < 100 && app.windows.get('login').visible; i++)
    await new Promise((r) => setTimeout(r, 50));
  assert.equal(app.windows.get('login').visible, false);
}

async function chooseWorkspace(page, text) {
  if ((await step(page)) !== 'tenant') await page.locator('.workspaceRow').click();
  await page.locator('.workspaceInput').fill(text);
  await page.getByText('Devam et', { exact: true }).click();
  await waitStep(page, 'login');
}

async function signIn(page, email, password) {
  await page.locator('.emailInput').fill(email);
  await page.locator('.passwordInput').fill(password);
  await page.locator('.step-login button').click();
}

describe('sign-in window against the workspace server', () => {
  it('signs in: workspace rules, the error lines in order, then a session for acme', async () => {
    const { app, page, desktop } = await startLogin();
    try {
      await page.locator('.workspaceInput').fill('a');
      await page.getByText('Devam et', { exact: true }).click();
      assert.equal(await step(page), 'tenant');

      await chooseWorkspace(page, 'acme_x');
      assert.equal(await page.locator('.workspaceRow').textContent(), 'çalışma-alanı.velmora.test');
      await signIn(page, 'ada@acme.test', SEED.password);
      await page.waitForTimeout(200);
      assert.deepEqual(app.callsOf('api_fetch'), []);

      await chooseWorkspace(page, '127.0.0.1');
      await signIn(page, 'ada@acme.test', SEED.password);
      assert.equal(await alertText(page), 'Bir alan adı girin (ör. sohbet.sirketiniz.com.tr)');
      assert.deepEqual(app.callsOf('api_fetch'), []);

      await chooseWorkspace(page, 'acme');
      workspace.switches.loginRateLimit = { retryAfter: 61 };
      await signIn(page, 'ada@acme.test', SEED.password);
      await page.waitForFunction(() =>
        document.querySelector('[role="alert"]')?.textContent?.includes('2 dk'),
      );
      assert.equal(await alertText(page), 'Çok fazla deneme · 2 dk sonra yeniden deneyin');
      workspace.switches.loginRateLimit = {};
      await page.locator('.step-login button').click();
      await page.waitForFunction(() =>
        document.querySelector('[role="alert"]')?.textContent?.includes('1 dk'),
      );
      workspace.switches.loginRateLimit = null;

      await signIn(page, 'ada@acme.test', 'yanlış');
      await page.waitForFunction(() =>
        document.querySelector('[role="alert"]')?.textContent?.includes('eşleşmedi'),
      );

      await signIn(page, 'ada@acme.test', SEED.password);
      await page.waitForFunction(() => document.querySelector('.passwordInput')?.value === '');
      const session = await desktop.storedSession();
      assert.equal(session.host, 'acme.velmora.test');
      assert.equal(session.slug, 'acme');
      assert.equal(
        await page.evaluate(() => localStorage.getItem('velmora.lastWorkspace')),
        'acme.velmora.test',
      );
      assert.deepEqual(emitted(app, 'auth:changed'), [{ authed: true }]);
      assert.equal(app.windows.get('main').visible, true);
      assert.equal(app.windows.get('login').visible, false);
      assert.equal(await page.locator('.emailInput').inputValue(), 'ada@acme.test');
      assert.equal(await step(page), 'login');
      assert.deepEqual(app.errors('login'), []);
    } finally {
      await app.close();
    }
  });

  it('resets a password: pasted code, an expired ticket refused in place, the new password signs in', async () => {
    const { app, page, desktop } = await startLogin();
    const code = async () =>
      (
        await globalThis.fetch(
          'https://acme.velmora.test/__control/rest/reset-code?slug=acme&email=ada@acme.test',
        )
      ).json();
    try {
      await chooseWorkspace(page, 'acme');
      await page.locator('.emailInput').fill('ada@acme.test');
      await page.getByText('Şifremi unuttum').click();
      await waitStep(page, 'reset-email');
      await page.getByText('Kod gönder').click();
      await waitStep(page, 'reset-code');
      assert.equal(await page.getByText('Kodu yeniden gönder · 60 sn').count(), 1);

      await page.locator('.codeInput').fill('12-34 56 7');
      assert.equal(await page.locator('.codeInput').inputValue(), '123456');
      await page.locator('.codeInput').fill((await code()).code);
      await page.getByText('Doğrula', { exact: true }).click();
      await waitStep(page, 'reset-new');

      await globalThis.fetch('https://acme.velmora.test/__control/rest/reset-tickets/expire', {
        method: 'POST',
      });
      await page.locator('.passwordField input').fill('Yeni-Parola-9');
      await page.getByText('Şifreyi güncelle').click();
      assert.equal(await alertText(page), 'Şifre güncellenemedi · Yeniden deneyin');
      assert.equal(await step(page), 'reset-new');

      // A new code through the e-mail step, then the change goes through.
      await page.locator('.step-reset-new [role="button"]').first().click();
      await waitStep(page, 'reset-code');
      await page.locator('.step-reset-code [role="button"]').first().click();
      await waitStep(page, 'reset-email');
      await page.getByText('Kod gönder').click();
      await waitStep(page, 'reset-code');
      await page.locator('.codeInput').fill((await code()).code);
      await page.locator('.codeInput').press('Enter');
      await waitStep(page, 'reset-new');
      await page.locator('.passwordField input').fill('Yeni-Parola-9');
      await page.getByText('Şifreyi güncelle').click();
      await waitStep(page, 'reset-done');
      await page.getByText('Giriş ekranına dön').click();
      await waitStep(page, 'login');

      await signIn(page, 'ada@acme.test', 'Yeni-Parola-9');
      await page.waitForFunction(() => document.querySelector('.passwordInput')?.value === '');
      assert.equal((await desktop.storedSession()).host, 'acme.velmora.test');
      assert.equal(app.windows.get('main').visible, true);
    } finally {
      await app.close();
    }
  });

  it('accepts invitations: silent and answering main, a stale legal text, a used invitation', async () => {
    const { app, page, desktop } = await startLogin();
    const invite = (body) => workspace.invites.set(body.token, { state: 'valid', ...body });
    const pressCreate = () => page.getByText('Hesabı oluştur ve giriş yap').click();
    const fillForm = async () => {
      await page.waitForSelector('.legalCard[data-kind="aydinlatma"]');
      await page.locator('.passwordField input').fill('Guclu-Sifre1');
      await page.locator('.legalCard[data-kind="aydinlatma"] .legalAck').click();
      await page.locator('.legalCard[data-kind="kullanim_kosullari"] input[type="checkbox"]').check();
    };
    try {
      await chooseWorkspace(page, 'acme');
      await signIn(page, 'ada@acme.test', SEED.password);
      await page.waitForFunction(() => document.querySelector('.passwordInput')?.value === '');

      invite({ token: 'inv/1', tenant: 'acme', email: 'yeni@acme.test', name: 'Yeni Kişi' });
      app.emit('deep-link:invite', { slug: 'acme', token: 'inv/1' });
      await waitStep(page, 'invite');
      await page.waitForSelector('.inviteActive');
      assert.equal(app.windows.get('login').visible, true);
      const notice = await page.locator('.inviteActive').textContent();
      assert.match(notice, /ada@acme\.test/);
      assert.doesNotMatch(notice, /çalışma alanı\)/);
      assert.equal(
        await page.locator('.inviteServer').textContent(),
        'Hesabınız şu sunucuda oluşturulacak: acme.velmora.test',
      );

      // Nobody plays main yet: the flow goes on by itself after 6 s.
      const started = Date.now();
      await page.getByText('Oturumu kapat ve devam et').click();
      await page.waitForSelector('.invitePassword', { timeout: 10_000 });
      assert.ok(Date.now() - started >= 5_900, `went on after ${Date.now() - started} ms`);
      assert.deepEqual(emitted(app, 'auth:invite-logout'), [{ via: 'invite' }]);

      await fillForm();
      workspace.legalDocs.find((d) => d.kind === 'aydinlatma').version = 4;
      await pressCreate();
      assert.equal(await alertText(page), 'Hukuki metin güncellendi · Yeni sürümü okuyup onaylayın');
      await page.waitForSelector('.legalCard[data-kind="aydinlatma"] .legalAck');
      assert.equal(await page.locator('.legalCard[data-kind="aydinlatma"]').getByText('Okudum').count(), 1);
      assert.match(
        await page.locator('.legalCard[data-kind="aydinlatma"] .legalSource').textContent(),
        /v4$/,
      );
      await fillForm();
      await pressCreate();
      await waitHidden(app);
      const created = await desktop.storedSession();
      assert.equal(created.host, 'acme.velmora.test');
      assert.notEqual(created.refreshToken, undefined);
      assert.equal(app.windows.get('login').visible, false);
      assert.equal(emitted(app, 'auth:changed').length, 2);

      // The same link again: used, and its button signs in to the invitation's workspace.
      app.emit('deep-link:invite', { slug: 'acme', token: 'inv/1' });
      await page.waitForSelector('.inviteFatal');
      assert.match(await page.locator('.inviteFatal').textContent(), /Bu davet zaten kullanılmış/);
      await page.locator('.inviteFatal button').click();
      await waitStep(page, 'login');
      assert.equal(await page.locator('.workspaceRow').textContent(), 'acme.velmora.test');

      // Now main is open: its frame signs out when asked and confirms with auth:wiped once the
      // pins are cleared, so the invitation's pin set after that one stands.
      await app.open('main');
      invite({ token: 'dış', tenant: 'outside', email: 'misafir@outside.test', name: 'Misafir' });
      app.emit('deep-link:invite', { slug: 'outside.test', token: 'dış' });
      await page.waitForSelector('.inviteActive');
      assert.match(await page.locator('.inviteActive').textContent(), /\(Acme Lojistik çalışma alanı\)/);
      const asked = Date.now();
      await page.getByText('Oturumu kapat ve devam et').click();
      await page.waitForSelector('.invitePassword');
      assert.ok(Date.now() - asked < 3_000, `waited ${Date.now() - asked} ms`);
      assert.equal(await desktop.storedSession(), null);
      assert.equal(
        await page.locator('.inviteServer').textContent(),
        'Hesabınız şu sunucuda oluşturulacak: outside.test',
      );
      await fillForm();
      await pressCreate();
      await waitHidden(app);
      assert.equal((await desktop.storedSession()).host, 'outside.test');
      assert.equal(desktop.pins.session, 'outside.test');
      assert.deepEqual(app.errors('login'), []);
    } finally {
      await app.close();
    }
  });

  it('draws its kept first frame before the page script runs, the same as the live one, and hands over what was typed and pressed', async () => {
    const { app, page: first } = await startLogin();
    try {
      await first.waitForFunction(() => localStorage.getItem('velmora.loginFrame') !== null);
      // Compared once the focus ring's transition has ended: mid-way its colour is a step off.
      const settled = () => document.getAnimations().length === 0;
      await first.waitForFunction(settled);
      const live = await first.screenshot();
      await first.close();
      // The next start, with the page's entry script held back.
      let release;
      const held = new Promise((r) => (release = r));
      await app.context.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
        await held;
        await route.continue();
      });
      const page = await app.open('login', { waitForBoot: false, waitUntil: 'commit' });
      await page.waitForFunction(
        () => !!window.__velmoraDrawnFrame && !!document.querySelector('.workspaceInput'),
      );
      assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('workspaceInput')));
      await page.waitForFunction(settled);
      assert.ok((await page.screenshot()).equals(live), 'the kept frame looks as the live form did');
      await page.keyboard.type('acme');
      await page.getByText('Devam et', { exact: true }).click();
      assert.equal(await step(page), 'tenant');
      release();
      await waitStep(page, 'login');
      assert.equal(await page.locator('.workspaceRow').textContent(), 'acme.velmora.test');
      assert.deepEqual(app.errors('login'), []);
    } finally {
      await app.close();
    }
  });
});
