// A signed-in start for browser tests: the user signs in through the real `login` window against
// the workspace server (the stand-in desktop keeps the session secret), then `main` opens on the
// same storage and boots into its frame, as after a restart. Runs inside tests/netns/run.
import { desktopHandlers } from './harness.mjs';
import { SEED } from '../workspace/rest/index.mjs';

export async function signInThroughLogin(
  page,
  { workspace = 'acme', email = 'ada@acme.test', password = SEED.password } = {},
) {
  await page.waitForSelector('.loginScreen');
  await page.locator('.workspaceInput').fill(workspace);
  await page.getByText('Devam et', { exact: true }).click();
  await page.waitForSelector('.loginScreen[data-step="login"]');
  await page.locator('.emailInput').fill(email);
  await page.locator('.passwordInput').fill(password);
  await page.locator('.step-login button').click();
  await page.waitForFunction(() => document.querySelector('.passwordInput')?.value === '');
}

/**
 * env: the object of useBrowser(). Answers {app, desktop, main, login}; extra handlers and
 * settings (written to local storage before `main` starts) are the test's.
 */
export async function signedInApp(env, { handlers = {}, settings, ...who } = {}) {
  const { desktop, handlers: desk } = await desktopHandlers();
  const app = await env.startApp({ handlers: { ...desk, ...handlers } });
  const login = await app.open('login');
  await signInThroughLogin(login, who);
  if (settings) {
    await login.evaluate((s) => {
      const now = JSON.parse(localStorage.getItem('velmora.settings') ?? '{}');
      localStorage.setItem('velmora.settings', JSON.stringify({ ...now, ...s }));
    }, settings);
  }
  const main = await app.open('main');
  await main.waitForSelector('.mainFrame');
  return { app, desktop, main, login };
}
