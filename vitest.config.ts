import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['ui/**/*.test.{ts,tsx}', 'tools/**/*.test.{ts,mjs}'],
    restoreMocks: true,
    // A limit against hangs, not a speed check: a loaded machine runs the component tests slowly.
    testTimeout: 30_000,
  },
});
