import { defineConfig } from 'vitest/config';

// Browser tests drive a real Chromium against the built web/dist; build first
// (`npx vite build`). Files run one after another: each starts its own browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    maxWorkers: 1,
  },
});
