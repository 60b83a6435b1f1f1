import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, minifySync, transformWithOxc, type Plugin } from 'vite';

// Modules loaded on demand, each its own chunk under a fixed name: every window loads its own
// label's screen. Code two or more of them share goes into chunks named "shared".
const LAZY_CHUNK_NAMES: Record<string, string> = {
  'ui/shell/app.ts': 'app',
  'ui/app/updater.ts': 'updater',
  'ui/resources/emoji/catalog.ts': 'emoji-catalog',
  'ui/windows/mainScreen.ts': 'main',
  'ui/auth/LoginScreen.tsx': 'login',
  'ui/settings/SettingsWindow.tsx': 'settings',
  'ui/calls/windows/VideoCallWindow.tsx': 'call-video',
  'ui/calls/windows/CompactCallWindow.tsx': 'call-compact',
  'ui/calls/windows/CallToast.tsx': 'call-toast',
  'ui/resources/locales/tr.ts': 'locale-tr',
  'ui/resources/locales/en.ts': 'locale-en',
  'ui/resources/locales/fr.ts': 'locale-fr',
  'ui/resources/locales/ru.ts': 'locale-ru',
  // The part of each language the sign-in window draws; the language's chunk imports it.
  'ui/resources/locales/login/tr.ts': 'locale-tr-login',
  'ui/resources/locales/login/en.ts': 'locale-en-login',
  'ui/resources/locales/login/fr.ts': 'locale-fr-login',
  'ui/resources/locales/login/ru.ts': 'locale-ru-login',
};

const root = fileURLToPath(new URL('.', import.meta.url));

function chunkName(facade: string | null | undefined): string {
  if (!facade) return 'shared';
  const rel = facade.startsWith(root) ? facade.slice(root.length).replace(/\\/g, '/') : facade;
  return LAZY_CHUNK_NAMES[rel] ?? 'shared';
}

const TABLE_MODULE = /\/ui\/resources\/locales\/(tr|en|fr|ru)\/[A-Za-z]+\.ts$/;

function isTextTree(value: unknown): boolean {
  if (typeof value === 'string') return true;
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  return Object.values(value).every(isTextTree);
}

// Each translation table reaches the page as one JSON.parse of a string: the engine reads a JSON
// text faster than the same object as a script literal, and the tables are what a window parses
// before its first frame. The values stay exactly as written.
function tablesAsJson(): Plugin {
  return {
    name: 'velmora-tables-as-json',
    enforce: 'post',
    transform(code, id) {
      if (!TABLE_MODULE.test(id.replace(/\\/g, '/'))) return null;
      const m = /^\s*export default\s*([\s\S]*?);?\s*(\/\/# sourceMappingURL=\S*\s*)?$/.exec(code);
      if (!m) this.error(`${id}: a translation table is a single "export default" of texts`);
      const table: unknown = new Function(`return (${m[1]});`)();
      if (!isTextTree(table)) this.error(`${id}: a translation table holds only texts and groups of texts`);
      return { code: `export default JSON.parse(${JSON.stringify(JSON.stringify(table))});\n`, map: null };
    },
  };
}

const SAVED_FRAME_MODULE = 'ui/auth/savedFrame.ts';

// The sign-in window's kept frame is drawn by a script inside the page itself as soon as #root is
// parsed, without fetching a module of its own. The script is the whole of ui/auth/savedFrame.ts.
// In the built page it also starts the entry script, which the head then only preloads: after a
// drawn frame the entry runs once that frame is painted.
async function inlineSavedFrame(call: string): Promise<string> {
  const file = root + SAVED_FRAME_MODULE;
  const { code } = await transformWithOxc(readFileSync(file, 'utf8'), file, { lang: 'ts' });
  if (/^\s*import\b/m.test(code)) throw new Error(`${SAVED_FRAME_MODULE} is inlined into the page and may import nothing`);
  const body = code.replace(/^export /gm, '');
  return minifySync(file.replace(/\.ts$/, '.js'), `(() => {${body}\n${call};})();`).code.trim();
}

function savedFrameScript(): Plugin {
  const at = '<div id="root"></div>';
  const entryTag = /<script type="module" crossorigin src="([^"]+)"><\/script>/;
  return {
    name: 'velmora-saved-frame',
    enforce: 'post',
    async transformIndexHtml(html, ctx) {
      if (!html.includes(at)) throw new Error('index.html has no empty #root to draw the kept frame into');
      let call = 'showSavedFrame(window)';
      if (ctx.bundle) {
        const entry = entryTag.exec(html);
        if (!entry) throw new Error('the built page has no entry script to start');
        html = html.replace(entry[0], `<link rel="modulepreload" crossorigin href="${entry[1]}">`);
        call = `startPage(window, ${JSON.stringify(entry[1])})`;
      }
      return html.replace(at, `${at}\n    <script>${await inlineSavedFrame(call)}</script>`);
    },
  };
}

export default defineConfig({
  root,
  plugins: [tablesAsJson(), savedFrameScript()],
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The native build embeds every file; nothing is inlined into scripts or the style sheet.
    assetsInlineLimit: 0,
    // One style sheet for every window, in import order, as before the screens were split.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; meaningless in a single-page bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        // Escaped non-ASCII keeps every script Latin-1, which the engine holds at one byte a
        // character instead of two.
        charset: 'ascii',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: (chunk) => `assets/${chunkName(chunk.facadeModuleId)}-[hash:8].js`,
        // The single style sheet keeps the entry's name.
        assetFileNames: (asset) =>
          asset.names.includes('style.css') ? 'assets/index-[hash:8][extname]' : 'assets/[name]-[hash:8][extname]',
      },
    },
  },
});
