// Builds a benchmark's entry module of the web client (under web/bench/) into
// one script that runs as is in a page of the program, with the web client's
// own copy of Vite: the code measured is the page's own.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

export const web = resolve(import.meta.dirname, '../web');

/** The script of `entry` (a file name under web/bench/), exposing its exports as `CorvalenBench`. */
export async function pageScript(entry, plugins = []) {
  const { build } = await import(pathToFileURL(join(web, 'node_modules/vite/dist/node/index.js')).href);
  const out = mkdtempSync(join(tmpdir(), 'corvalen-bench-'));
  try {
    await build({
      root: web,
      configFile: false,
      logLevel: 'warn',
      plugins,
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: true,
        lib: {
          entry: join(web, 'bench', entry),
          formats: ['iife'],
          name: 'CorvalenBench',
          fileName: () => 'bench.js',
        },
      },
    });
    return readFileSync(join(out, 'bench.js'), 'utf8');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
