/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The program's own licence lives at the repository root; the build ships a
// copy beside the font licence and the third-party notices.
function programLicence(): Plugin {
  const source = fileURLToPath(new URL('../LICENSE', import.meta.url));
  return {
    name: 'corvalen-program-licence',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'licenses/LICENSE.txt',
        source: readFileSync(source, 'utf8'),
      });
    },
  };
}

// npm ships the faces as Manrope_400Regular.ttf etc.; the embedded names read
// Manrope-Regular-<hash>.ttf.
function assetFileName(names: readonly string[]): string {
  const face = /^Manrope_\d+([A-Za-z]+)\.ttf$/.exec(names[0] ?? '');
  if (face) return `assets/Manrope-${face[1]}-[hash][extname]`;
  if (names[0] === 'style.css') return 'assets/index-[hash][extname]';
  return 'assets/[name]-[hash][extname]';
}

export default defineConfig({
  base: './',
  plugins: [react(), programLicence()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // font-src and img-src allow no data: URLs, so nothing may be inlined.
    assetsInlineLimit: 0,
    // The page shell holds only the entry script and the one style sheet:
    // no preload links and no inline polyfill script.
    modulePreload: false,
    cssCodeSplit: false,
    // The largest script is the PDF writer's font engine (about 710 kB), one
    // library loaded only when a PDF export is made; nothing smaller splits it.
    chunkSizeWarningLimit: 750,
    rolldownOptions: {
      output: {
        assetFileNames: (asset) => assetFileName(asset.names),
        // The local exports (engine/exports/index.ts) are a lazy script of
        // their own, named like the local engine.
        chunkFileNames: (chunk) =>
          chunk.name === 'exports' ? 'assets/local-exports-[hash].js' : 'assets/[name]-[hash].js',
        // The calendar library is large and needed only by the local engine
        // and the exports; it loads as a chunk of its own.
        codeSplitting: { groups: [{ name: 'temporal', test: /node_modules[\\/]@js-temporal/ }] },
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    // A time limit is there to end a test that hangs, not to measure speed:
    // page tests that draw a hundred rows in jsdom take a few hundred
    // milliseconds, and many times that on a machine busy with other work.
    testTimeout: 30_000,
  },
});
