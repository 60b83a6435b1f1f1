import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['bench/catchup/*.measure.ts'],
    testTimeout: 1_800_000,
    // One process of its own, with the engine's gc() for the collections between runs.
    pool: 'forks',
    execArgv: ['--expose-gc'],
  },
});
