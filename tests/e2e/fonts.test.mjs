import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

const SAMPLES = {
  tr: 'Çağrı başlatılıyor: ışık, şüphe, İstanbul, Ğ, ö',
  ru: 'Съешь же ещё этих мягких французских булок',
  fr: 'Où êtes-vous ? Ça, c’est déjà l’œuvre d’une élève naïve à Noël',
};

// The embedded face each weight must come from.
const FACE = { 400: 'Inter', 500: 'Inter Medium', 600: 'Inter SemiBold' };

describe('fonts', () => {
  it('renders Turkish, Russian and French text in Inter, fetching WOFF2 files only', async () => {
    const app = await env.startApp();
    try {
      const fontRequests = [];
      app.context.on('request', (r) => /\.(woff2?|ttf)$/.test(r.url()) && fontRequests.push(r.url()));
      const page = await app.open('main');
      await page.evaluate((samples) => {
        for (const [lang, text] of Object.entries(samples)) {
          for (const weight of [400, 500, 600]) {
            const el = document.createElement('div');
            el.id = `t-${lang}-${weight}`;
            el.style.fontWeight = String(weight);
            el.textContent = text;
            document.body.appendChild(el);
          }
        }
        const cjk = document.createElement('div');
        cjk.id = 't-other';
        cjk.textContent = '漢字';
        document.body.appendChild(cjk);
      }, SAMPLES);
      await page.evaluate(() => document.fonts.ready);

      const cdp = await app.context.newCDPSession(page);
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const { root } = await cdp.send('DOM.getDocument');
      const fontsOf = async (selector) => {
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        return fonts;
      };

      for (const lang of Object.keys(SAMPLES)) {
        for (const weight of [400, 500, 600]) {
          const fonts = await fontsOf(`#t-${lang}-${weight}`);
          assert.deepEqual(
            fonts.map((f) => [f.familyName, f.isCustomFont]),
            [[FACE[weight], true]],
            `${lang} ${weight}: ${JSON.stringify(fonts)}`,
          );
        }
        assert.match(await page.$eval(`#t-${lang}-400`, (el) => getComputedStyle(el).fontFamily), /^Inter,/);
      }
      // Characters outside every subset fall back to the system fonts.
      assert.ok((await fontsOf('#t-other')).every((f) => f.familyName !== 'Inter'));

      const names = fontRequests.map((u) => u.split('/').pop());
      assert.ok(names.length > 0);
      assert.ok(
        names.every((n) => /^inter-[a-z-]+-(400|500|600)-normal-[\w-]{8}\.woff2$/.test(n)),
        names.join(),
      );
      for (const subset of ['latin', 'latin-ext', 'cyrillic']) {
        assert.ok(
          names.some((n) => n.startsWith(`inter-${subset}-400-`)),
          `${subset} fetched`,
        );
      }
      assert.ok(!names.some((n) => n.startsWith('inter-greek')), 'greek is not fetched for this text');
    } finally {
      await app.close();
    }
  });
});
