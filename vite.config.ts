import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Modules loaded on demand, each its own chunk under a fixed name (the rest keep their file name).
const LAZY_CHUNK_NAMES: Record<string, string> = {
  'ui/shell/app.ts': 'app',
  'ui/app/updater.ts': 'updater',
  'ui/resources/emoji/catalog.ts': 'emoji-catalog',
};

const root = fileURLToPath(new URL('.', import.meta.url));

function chunkName(facade: string | null | undefined, fallback: string): string {
  if (!facade) return fallback;
  const rel = facade.startsWith(root) ? facade.slice(root.length).replace(/\\/g, '/') : facade;
  return LAZY_CHUNK_NAMES[rel] ?? fallback;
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
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; meaningless in a single-page bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: (chunk) => `assets/${chunkName(chunk.facadeModuleId, chunk.name)}-[hash:8].js`,
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
});
