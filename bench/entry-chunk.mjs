// Size of the script the main window loads before it can draw anything (the
// entry chunk of the built web client), compressed with Brotli as the program
// embeds it, against its budget of 70 KB; and what stays out of it.
//
//   (cd web && npx vite build) && node bench/entry-chunk.mjs
//
// React and React DOM alone take about 58 KB of it. The English and German
// texts, the calendar library (Temporal polyfill), the local engine, the
// sign-in screen, the layout and every screen load as their own chunks.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const BUDGET = 70_000;
const dist = resolve(import.meta.dirname, '../web/dist');

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY } }).length;

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const entryName = /<script type="module"[^>]*src="\.\/assets\/([^"]+\.js)"/.exec(html)?.[1];
if (!entryName) throw new Error('no entry script in web/dist/index.html: build the web client first');
const entry = readFileSync(join(dist, 'assets', entryName));
const entryText = entry.toString('utf8');

const chunks = readdirSync(join(dist, 'assets'))
  .filter((name) => name.endsWith('.js') && name !== entryName)
  .map((name) => {
    const bytes = readFileSync(join(dist, 'assets', name));
    return { name, raw: bytes.length, brotli: brotli(bytes) };
  })
  .sort((a, b) => b.brotli - a.brotli);

// Markers of what must not be in the entry: a text of each.
const kept = {
  'English and German texts': 'Welcome back.',
  'calendar library (Temporal polyfill)': 'Temporal.PlainDate',
  'local engine': 'LOCAL_CONFLICT',
  'sign-in screen': 'Entrer dans mon espace',
  'layout and dashboard': 'Gardez le fil',
  'timer panel': 'Vous êtes en train de travailler',
};

const size = brotli(entry);
console.log(
  `entry chunk ${entryName}: ${entry.length} bytes, gzip ${gzipSync(entry, { level: 9 }).length}, brotli ${size}`,
);
console.log(
  `budget ${BUDGET} bytes brotli: ratio ${(size / BUDGET).toFixed(3)} (${size <= BUDGET ? 'within' : 'OVER'} budget)`,
);
for (const [what, marker] of Object.entries(kept)) {
  console.log(`  ${entryText.includes(marker) ? 'IN ENTRY  ' : 'own chunk '} ${what}`);
}
console.log('other chunks (brotli bytes):');
for (const chunk of chunks) console.log(`  ${String(chunk.brotli).padStart(7)}  ${chunk.name}`);
