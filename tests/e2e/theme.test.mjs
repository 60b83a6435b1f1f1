import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

const themeOf = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    scrollbar: document.documentElement.style.getPropertyValue('--scrollbar'),
  }));

describe('theme across windows', () => {
  it('a mode chosen in one window reaches every window, and "system" follows the OS', async () => {
    const app = await env.startApp();
    try {
      const main = await app.open('main');
      const settings = await app.open('settings');
      await main.waitForFunction(() => document.documentElement.dataset.theme);
      await settings.waitForFunction(() => document.documentElement.dataset.theme);
      for (const page of [main, settings])
        assert.deepEqual(await themeOf(page), { theme: 'light', scrollbar: '#C3CDCE' });

      // What the mode switch of the settings window sends to the other windows.
      await settings.evaluate(() => window.__VELMORA_INTERNALS__.api.emit('theme:mode', { mode: 'dark' }));
      for (const page of [main, settings]) {
        await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
        assert.deepEqual(await themeOf(page), { theme: 'dark', scrollbar: '#2B383B' });
      }

      await main.emulateMedia({ colorScheme: 'dark' });
      await main.evaluate(() => window.__VELMORA_INTERNALS__.api.emit('theme:mode', { mode: 'light' }));
      await settings.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      await main.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      await main.evaluate(() => window.__VELMORA_INTERNALS__.api.emit('theme:mode', { mode: 'system' }));
      await main.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.deepEqual(await themeOf(main), { theme: 'dark', scrollbar: '#2B383B' });
      assert.equal((await themeOf(settings)).theme, 'light'); // its OS scheme is still light
      assert.deepEqual(app.errors('main'), []);
      assert.deepEqual(app.errors('settings'), []);
    } finally {
      await app.close();
    }
  });
});
