import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Modules loaded on demand, each its own chunk under a fixed name: every window loads its own
// label's screen. Code two or more of them share goes into chunks named "shared".
const LAZY_CHUNK_NAMES: Record<string, string> = {
  'ui/shell/app.ts': 'app',
  'ui/app/updater.ts': 'updater',
  'ui/resources/emoji/catalog.ts': 'emoji-catalog',
  'ui/app/mainScreen.ts': 'main',
  'ui/auth/LoginScreen.tsx': 'login',
  'ui/settings/SettingsWindow.tsx': 'settings',
  'ui/calls/windows/VideoCallWindow.tsx': 'call-video',
  'ui/calls/windows/CompactCallWindow.tsx': 'call-compact',
  'ui/calls/windows/CallToast.tsx': 'call-toast',
  'ui/resources/locales/tr.ts': 'locale-tr',
  'ui/resources/locales/en.ts': 'locale-en',
  'ui/resources/locales/fr.ts': 'locale-fr',
  'ui/resources/locales/ru.ts': 'locale-ru',
};

const root = fileURLToPath(new URL('.', import.meta.url));

function chunkName(facade: string | null | undefined): string {
  if (!facade) return 'shared';
  const rel = facade.startsWith(root) ? facade.slice(root.length).replace(/\\/g, '/') : facade;
  return LAZY_CHUNK_NAMES[rel] ?? 'shared';
}

export default defineConfig({
  root,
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
