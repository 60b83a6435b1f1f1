import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: { environment: 'happy-dom', include: ['bench/convview/*.measure.ts'], testTimeout: 120_000 },
});
