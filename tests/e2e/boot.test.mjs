import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

describe('window start-up', () => {
  it('boots two windows on the stand-in shell and exchanges events between them', async () => {
    const app = await env.startApp({ version: '1.5.2' });
    try {
      const main = await app.open('main');
      const settings = await app.open('settings');

      for (const page of [main, settings]) {
        // The language listener is registered over a native round trip that may end after the first paint.
        await page.waitForFunction(
          () => 'settings:changed' in window.__VELMORA_INTERNALS__.eventListeners.listeners,
        );
        const state = await page.evaluate(() => ({
          hardened: window.__VELMORA_INTERNALS__.eventListeners.__velmoraUnlistenShim,
          languageListener: 'settings:changed' in window.__VELMORA_INTERNALS__.eventListeners.listeners,
          lang: document.documentElement.lang,
        }));
        assert.deepEqual(state, { hardened: true, languageListener: true, lang: 'tr' });
      }
      assert.equal(await main.locator('.titleBar').textContent(), 'velmora');
      assert.equal(await main.locator('.winCtl').count(), 3);
      assert.deepEqual(
        app
          .callsOf('plugin:app|version')
          .map((c) => c.label)
          .sort(),
        ['main', 'settings'],
      );

      await main.evaluate(() =>
        window.__VELMORA_INTERNALS__.api.listen(
          'test:ping',
          (e) => (window.__got = [...(window.__got ?? []), e]),
        ),
      );
      await settings.evaluate(() =>
        window.__VELMORA_INTERNALS__.api.listen(
          'test:ping',
          (e) => (window.__got = [...(window.__got ?? []), e]),
        ),
      );
      await settings.evaluate(() =>
        window.__VELMORA_INTERNALS__.api.emit('test:ping', { n: 1, text: 'Çağrı' }),
      );
      await main.evaluate(() => window.__VELMORA_INTERNALS__.api.emitTo('settings', 'test:ping', { n: 2 }));

      await main.waitForFunction(() => window.__got?.length === 1);
      await settings.waitForFunction(() => window.__got?.length === 2);
      const got = async (page) => (await page.evaluate(() => window.__got)).map((e) => [e.payload, e.source]);
      assert.deepEqual(await got(main), [[{ n: 1, text: 'Çağrı' }, 'settings']]);
      assert.deepEqual(await got(settings), [
        [{ n: 1, text: 'Çağrı' }, 'settings'],
        [{ n: 2 }, 'main'],
      ]);

      // A native error text reaches the page as the rejection value.
      const refused = await main.evaluate(() =>
        window.__VELMORA_INTERNALS__.api.invoke('no_such_command').then(
          () => 'resolved',
          (e) => e,
        ),
      );
      assert.equal(refused, 'Command no_such_command not found');

      assert.deepEqual(app.errors('main'), []);
      assert.deepEqual(app.errors('settings'), []);
    } finally {
      await app.close();
    }
  });

  it('draws the main window frame for a label outside the six, and moves the window by its title bar', async () => {
    const app = await env.startApp();
    try {
      const page = await app.open('mystery');
      assert.equal(await page.locator('.titleBar').textContent(), 'velmora');
      await page.locator('.titleBar').dispatchEvent('mousedown', { button: 0 });
      await page.locator('.winCtl').nth(1).click();
      await page.waitForFunction(() => true);
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(
        app.calls
          .filter((c) => ['plugin:window|start_dragging', 'plugin:window|toggle_maximize'].includes(c.cmd))
          .map((c) => [c.cmd, c.args.label]),
        [
          ['plugin:window|start_dragging', 'mystery'],
          ['plugin:window|toggle_maximize', 'mystery'],
        ],
      );
    } finally {
      await app.close();
    }
  });

  it('reloads the main window once after a crash and shows the fallback on the second', async () => {
    const app = await env.startApp();
    try {
      const page = await app.open('main');
      const crash = () => page.evaluate(() => setTimeout(() => Promise.reject(new Error('boom'))));
      const reloaded = page.waitForEvent('load');
      await crash();
      await reloaded;
      await page.waitForSelector('.titleBar');
      assert.match(await page.evaluate(() => sessionStorage.getItem('velmora.crashReload')), /^\d+$/);

      await crash();
      await page.waitForSelector('button');
      assert.equal(await page.locator('.titleBar').count(), 0);
      const lines = app
        .errors('main')
        .map((m) => m.text)
        .filter((t) => t.startsWith('[kalkan]'));
      assert.deepEqual(
        lines.map((t) => t.split(' Error')[0]),
        [
          '[kalkan] main crash (unhandledrejection) → auto-reload',
          '[kalkan] main crash (unhandledrejection) → fallback',
        ],
      );
    } finally {
      await app.close();
    }
  });
});
