import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: { environment: 'happy-dom', include: ['bench/catchup/*.measure.ts'], testTimeout: 1_800_000 },
});
