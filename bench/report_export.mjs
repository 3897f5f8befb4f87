// The monthly report and its exports for 5,000 entries, timed inside the
// program's own webview, against their targets: report + PDF under 2 s,
// report + CSV under 100 ms.
//
//   scripts/build && scripts/desktop-session node bench/report_export.mjs [entries]
//
// The report and export code is built into one script (web/bench/
// report-export.entry.ts, the same modules the page loads lazily) and run in
// the main window's page; the font comes from the page's own font file. The
// first PDF run includes reading the font and the font engine's first use;
// the figures given are medians of the runs after it.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { median, pageScript, web } from './page-script.mjs';
import { launch } from '../tests/e2e/driver.mjs';

const entries = Number(process.argv[2] ?? 5000);
const PDF_TARGET_MS = 2000;
const CSV_TARGET_MS = 100;

const benchScript = () =>
  pageScript('report-export.entry.ts', [
    {
      // The page's font file instead of the module's own address.
      name: 'bench-font',
      enforce: 'pre',
      resolveId(source, importer) {
        if (source === './font' && importer?.includes('/engine/exports/')) return join(web, 'bench/bench-font.ts');
        return null;
      },
    },
  ]);

const script = await benchScript();
const font = readdirSync(join(web, 'dist/assets')).find((name) => /^Manrope-Regular-.*\.ttf$/.test(name));
if (!font) throw new Error('build the web client first (scripts/build)');

const app = await launch();
try {
  await app.waitForPage('main');
  const result = await app.eval(
    'main',
    `${script}
     globalThis.__CORVALEN_BENCH_FONT__ = 'assets/${font}';
     const benchDocument = CorvalenBench.makeDocument(${entries});
     const pdf = [];
     for (let i = 0; i < 4; i += 1) pdf.push(await CorvalenBench.reportAndExport(benchDocument, 'pdf'));
     const csv = [];
     for (let i = 0; i < 11; i += 1) csv.push(await CorvalenBench.reportAndExport(benchDocument, 'csv'));
     return JSON.stringify({ pdf, csv });`,
  );
  const { pdf, csv } = JSON.parse(result);
  const pdfWarm = median(pdf.slice(1).map((run) => run.ms));
  const csvWarm = median(csv.slice(1).map((run) => run.ms));
  const row = (name, ms, target, bytes) =>
    `${name.padEnd(28)} ${ms.toFixed(0).padStart(6)} ms   target ${String(target).padStart(5)} ms   ratio ${(ms / target).toFixed(2)}   ${(bytes / 1024).toFixed(0)} KiB`;
  console.log(`Monthly report and exports of ${entries} entries in the program's webview`);
  console.log(row('report + PDF, first run', pdf[0].ms, PDF_TARGET_MS, pdf[0].bytes));
  console.log(row('report + PDF, median', pdfWarm, PDF_TARGET_MS, pdf[1].bytes));
  console.log(row('report + CSV, first run', csv[0].ms, CSV_TARGET_MS, csv[0].bytes));
  console.log(row('report + CSV, median', csvWarm, CSV_TARGET_MS, csv[1].bytes));
} finally {
  await app.quit();
}
