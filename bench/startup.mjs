// Cold start and memory of the desktop program against Chromium opening the
// same built page as an app window, side by side in one run.
//
//   scripts/desktop-session node bench/startup.mjs [runs]
//
// Start: from spawning the process until the main page's load event.
// Memory: the proportional set size (PSS) summed over the whole process tree
// (UI, web and network processes), read from /proc/PID/smaps_rollup once the
// page has loaded and settled for a second.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, makeHome } from '../tests/e2e/driver.mjs';

const runs = Number(process.argv[2] ?? 5);
const dist = resolve(import.meta.dirname, '../web/dist');

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

function treePss(root) {
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone or not ours
    }
    stack.push(...children(pid));
  }
  return total / 1024;
}

async function desktopRun() {
  const home = makeHome();
  const started = performance.now();
  const app = await launch({ home });
  // The load event of the page, polled closely.
  for (;;) {
    const loaded = await app.eval('main', "return document.readyState === 'complete'").catch(() => false);
    if (loaded) break;
    await sleep(5);
  }
  const seconds = (performance.now() - started) / 1000;
  await sleep(1000);
  const pss = treePss(app.pid);
  await app.quit();
  home.remove();
  return { seconds, pss };
}

function serveDist() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.ttf': 'font/ttf' };
  const server = createServer((req, res) => {
    const path = join(dist, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    try {
      const body = readFileSync(path);
      res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((res) => server.listen(0, '127.0.0.1', () => res(server)));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function chromiumRun(pageUrl) {
  const { chromium: pw } = await import('../web/node_modules/playwright-core/index.mjs');
  const profile = mkdtempSync(join(tmpdir(), 'corvalen-bench-chromium-'));
  const started = performance.now();
  const context = await pw.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: false,
    viewport: { width: 1280, height: 860 },
    args: [`--app=${pageUrl}`, '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const isApp = (p) => p.url() === pageUrl;
  const page = context.pages().find(isApp) ?? (await context.waitForEvent('page', { predicate: isApp }));
  await page.waitForLoadState('load');
  const seconds = (performance.now() - started) / 1000;
  await sleep(1000);
  const pss = findChromiumRoots(profile).reduce((sum, root) => sum + treePss(root), 0);
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  return { seconds, pss };
}

function findChromiumRoots(profile) {
  const roots = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (cmdline.includes(profile) && !cmdline.includes('--type=')) roots.push(Number(entry));
    } catch {
      // gone
    }
  }
  return roots;
}

const server = await serveDist();
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
const desktop = [];
const chromium = [];
for (let i = 0; i < runs; i++) {
  desktop.push(await desktopRun());
  chromium.push(await chromiumRun(pageUrl));
}
server.close();

const d = { seconds: median(desktop.map((r) => r.seconds)), pss: median(desktop.map((r) => r.pss)) };
const c = { seconds: median(chromium.map((r) => r.seconds)), pss: median(chromium.map((r) => r.pss)) };
console.log(`runs: ${runs} (medians)`);
console.log(`corvalen  start ${d.seconds.toFixed(2)} s   memory ${d.pss.toFixed(0)} MiB PSS`);
console.log(`chromium  start ${c.seconds.toFixed(2)} s   memory ${c.pss.toFixed(0)} MiB PSS`);
console.log(`ratio     start ${(d.seconds / c.seconds).toFixed(2)}        memory ${(d.pss / c.pss).toFixed(2)}`);
