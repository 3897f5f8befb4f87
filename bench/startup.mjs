// Start-up and memory of the desktop program against a plain Chromium app
// window (`chromium --app=URL`, the same size) on the same built page, side
// by side in one run.
//
//   scripts/desktop-session node bench/startup.mjs [rounds]
//
// Start: from spawning the process to the first contentful paint of our
// page, in two ways:
// - as the page's own Paint Timing reports it (performance.timeOrigin + the
//   entry's startTime, on the same wall clock as this process). WebKit's
//   initial empty page and Chromium's about:blank do not count. Neither
//   program is disturbed while it starts: both are asked for the entry only
//   once it must have happened (Corvalen through the test host's control
//   socket, Chromium through the DevTools protocol on a pipe);
// - on screen: when the window first shows content on the X display
//   (bench/first_frame). This is what a person sees, and the fairer of the
//   two: WebKit's paint timing is taken when the web process paints, before
//   the UI process puts the frame on screen, Chromium's when the frame is
//   presented.
// Memory: of the whole process tree (UI, web, network, GPU, zygote…) after
// the page has settled: its footprint (see treeMemory; the ratios to go by),
// PSS and RSS; for Corvalen also with the mini timer open, against
// Chromium's one window. Run as root for the footprint.
//
// One warm-up round is thrown away; the rounds alternate which program runs
// first, and ratios are taken pair by pair (Corvalen / Chromium of the same
// round).
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { buildDir, descendants, launch, makeHome, waitFor } from '../tests/e2e/driver.mjs';

const rounds = Number(process.argv[2] ?? 7);
const dist = resolve(import.meta.dirname, '../web/dist');
// Long enough for either program to have painted before it is asked.
const QUIET_MS = 1500;
const SETTLE_MS = 1000;

// The main window's size, from the program's own configuration.
const config = readFileSync(resolve(import.meta.dirname, '../src/main/app_config.h'), 'utf8');
const MAIN_SIZE = {
  width: Number(/int width = (\d+);/.exec(config)[1]),
  height: Number(/int height = (\d+);/.exec(config)[1]),
};

// Memory of a process tree, in MiB:
// - footprint: the physical pages mapped by any process of the tree, each
//   page counted once however many of the tree's processes share it (read
//   from /proc/PID/pagemap; needs root to see page frame numbers). Unlike PSS
//   it does not depend on what else runs on the machine: other programs
//   using the same libraries (other WebKit or Chromium instances) lower PSS.
// - pss: proportional set size summed over the tree.
// - rss: resident set size summed (a page shared by two processes twice).
function treeMemory(roots) {
  const pids = roots.flatMap((root) => [root, ...descendants(root).map((child) => child.pid)]);
  let pss = 0;
  let rss = 0;
  const frames = new Set();
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      addFrames(pid, frames);
    } catch {
      // gone, or a kernel thread
    }
  }
  return { footprint: (frames.size * PAGE) / MiB, pss: pss / 1024, rss: rss / 1024 };
}

const PAGE = 4096;
const MiB = 1024 * 1024;

// Adds the page frame numbers of every resident page of a process.
function addFrames(pid, frames) {
  const ranges = [];
  let range = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (header) {
      range = [parseInt(header[1], 16), parseInt(header[2], 16)];
      continue;
    }
    const resident = /^Rss:\s+(\d+)/.exec(line);
    if (resident && range && Number(resident[1]) > 0) ranges.push(range);
  }
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    const CHUNK = 65536;
    const buffer = Buffer.alloc(CHUNK * 8);
    for (const [start, end] of ranges) {
      for (let page = start / PAGE; page < end / PAGE; page += CHUNK) {
        const count = Math.min(CHUNK, end / PAGE - page);
        readSync(fd, buffer, 0, count * 8, page * 8);
        const entries = new BigUint64Array(buffer.buffer, buffer.byteOffset, count);
        for (const entry of entries) {
          // Bit 63: present; bits 0-54: the page frame number.
          if (entry >> 63n) frames.add(Number(entry & 0x7fffffffffffffn));
        }
      }
    }
  } finally {
    closeSync(fd);
  }
}

const now = () => performance.timeOrigin + performance.now();

// The page's first contentful paint on the wall clock, or null before it.
const FCP_SCRIPT = `(() => {
  const entry = performance.getEntriesByName('first-contentful-paint')[0];
  return entry ? { at: performance.timeOrigin + entry.startTime, navigation: performance.timeOrigin, url: location.href } : null;
})()`;

// Starts bench/first_frame on the display, for a window of the main
// window's size; resolves once it listens. `seen` resolves with the
// wall-clock time of the first frame with content on screen.
async function watchScreen() {
  const watcher = spawn(join(buildDir, 'bench', 'first_frame'), [String(MAIN_SIZE.width), String(MAIN_SIZE.height)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  watcher.stdout.setEncoding('utf8');
  const lines = new Promise((res) => {
    watcher.stdout.on('data', (chunk) => {
      output += chunk;
      res();
    });
    watcher.once('exit', res);
  });
  await lines;
  if (!output.startsWith('ready')) throw new Error('first_frame did not start');
  const seen = new Promise((res) => watcher.once('exit', () => res(Number(output.split('\n')[1]) || null)));
  return { seen, stop: () => watcher.exitCode === null && watcher.kill() };
}

async function corvalenRound() {
  const home = makeHome();
  const screen = await watchScreen();
  const started = now();
  const app = await launch({ home });
  try {
    await sleep(Math.max(0, started + QUIET_MS - now()));
    const paint = await waitFor(
      () => app.eval('main', `return ${FCP_SCRIPT}`).catch(() => null),
      15000,
      'first paint of the main page',
    );
    if (!paint.url.startsWith('corvalen:')) throw new Error(`painted ${paint.url}`);
    const shown = await Promise.race([screen.seen, sleep(5000)]);
    await sleep(SETTLE_MS);
    const one = treeMemory([app.pid]);

    // The mini timer, opened as from the tray.
    const opened = now();
    await app.trayClick('quick');
    await sleep(QUIET_MS);
    const quickPaint = await waitFor(
      () => app.eval('quick', `return ${FCP_SCRIPT}`).catch(() => null),
      15000,
      'first paint of the mini timer',
    );
    await sleep(SETTLE_MS);
    const both = treeMemory([app.pid]);
    return {
      start: paint.at - started,
      navigation: paint.navigation - started,
      screen: shown ? shown - started : NaN,
      one,
      quickStart: quickPaint.at - opened,
      both,
    };
  } finally {
    screen.stop();
    await app.quit();
    // A web process may still be writing its last files: the driver removes
    // the home when this process ends if it cannot be removed now.
    try {
      home.remove();
    } catch {
      // removed at exit
    }
  }
}

// The DevTools protocol over --remote-debugging-pipe: NUL-terminated JSON,
// commands on fd 3, answers and events on fd 4.
function devtools(child) {
  let nextId = 1;
  let pending = '';
  const waiting = new Map();
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\0')) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      const waiter = waiting.get(message.id);
      if (!waiter) continue;
      waiting.delete(message.id);
      if (message.error) waiter.reject(new Error(message.error.message));
      else waiter.resolve(message.result);
    }
  });
  return (method, params = {}, sessionId) =>
    new Promise((res, rej) => {
      const id = nextId++;
      waiting.set(id, { resolve: res, reject: rej });
      child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
}

async function chromiumRound(pageUrl) {
  const profile = mkdtempSync(join(tmpdir(), 'corvalen-bench-chromium-'));
  const screen = await watchScreen();
  const started = now();
  const child = spawn(
    '/usr/bin/chromium',
    [
      `--app=${pageUrl}`,
      `--user-data-dir=${profile}`,
      `--window-size=${MAIN_SIZE.width},${MAIN_SIZE.height}`,
      '--remote-debugging-pipe',
      // Needed here (root, no GPU) or to keep the run quiet and offline.
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const exited = new Promise((res) => child.once('exit', res));
  const send = devtools(child);
  try {
    await sleep(Math.max(0, started + QUIET_MS - now()));
    const paint = await waitFor(
      async () => {
        const { targetInfos } = await send('Target.getTargets');
        const page = targetInfos.find((target) => target.type === 'page' && target.url === pageUrl);
        if (!page) return null;
        const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
        const { result } = await send('Runtime.evaluate', { expression: FCP_SCRIPT, returnByValue: true }, sessionId);
        await send('Target.detachFromTarget', { sessionId });
        return result.value;
      },
      15000,
      'first paint in Chromium',
    );
    const shown = await Promise.race([screen.seen, sleep(5000)]);
    await sleep(SETTLE_MS);
    return {
      start: paint.at - started,
      navigation: paint.navigation - started,
      screen: shown ? shown - started : NaN,
      one: treeMemory(chromiumRoots(profile)),
    };
  } finally {
    screen.stop();
    await send('Browser.close').catch(() => {});
    await Promise.race([exited, sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(profile, { recursive: true, force: true });
  }
}

// Chromium's browser process (and with it every child) is the one with our
// profile on its command line and no --type.
function chromiumRoots(profile) {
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

function serveDist() {
  const types = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.ttf': 'font/ttf',
  };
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

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length / 2;
  const median = sorted.length % 2 ? sorted[Math.floor(middle)] : (sorted[middle - 1] + sorted[middle]) / 2;
  return { min: sorted[0], median, max: sorted.at(-1) };
}

function line(label, values, unit, digits = 0) {
  const { min, median, max } = summary(values);
  const f = (v) => v.toFixed(digits).padStart(6);
  console.log(`${label.padEnd(38)} ${f(min)} ${f(median)} ${f(max)}  ${unit}`);
}

const server = await serveDist();
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
const pairs = [];
for (let round = 0; round <= rounds; round++) {
  // Round 0 warms the disk cache and is not counted.
  const corvalenFirst = round % 2 === 0;
  let corvalen;
  let chromium;
  if (corvalenFirst) {
    corvalen = await corvalenRound();
    chromium = await chromiumRound(pageUrl);
  } else {
    chromium = await chromiumRound(pageUrl);
    corvalen = await corvalenRound();
  }
  if (round > 0) pairs.push({ corvalen, chromium });
  process.stderr.write(
    `round ${round}${round === 0 ? ' (warm-up)' : ''}: corvalen ${corvalen.start.toFixed(0)} ms, ` +
      `chromium ${chromium.start.toFixed(0)} ms\n`,
  );
}
server.close();

const col = (pick) => pairs.map(pick);
const ratio = (pick) => pairs.map((pair) => pick(pair.corvalen) / pick(pair.chromium));
console.log(`${rounds} rounds after a warm-up, order alternating; ratios pair by pair`);
console.log(`${''.padEnd(38)} ${'min'.padStart(6)} ${'median'.padStart(6)} ${'max'.padStart(6)}`);
line(
  'corvalen  start → first paint',
  col((p) => p.corvalen.start),
  'ms',
);
line(
  'chromium  start → first paint',
  col((p) => p.chromium.start),
  'ms',
);
line(
  'ratio     start',
  ratio((r) => r.start),
  'x',
  2,
);
line(
  'corvalen  start → content on screen',
  col((p) => p.corvalen.screen),
  'ms',
);
line(
  'chromium  start → content on screen',
  col((p) => p.chromium.screen),
  'ms',
);
line(
  'ratio     start, on screen',
  ratio((r) => r.screen),
  'x',
  2,
);
// Where the time goes: until the page's navigation starts (the program and
// its processes), then the page itself.
line(
  'corvalen  start → navigation',
  col((p) => p.corvalen.navigation),
  'ms',
);
line(
  'chromium  start → navigation',
  col((p) => p.chromium.navigation),
  'ms',
);
line(
  'corvalen  navigation → first paint',
  col((p) => p.corvalen.start - p.corvalen.navigation),
  'ms',
);
line(
  'chromium  navigation → first paint',
  col((p) => p.chromium.start - p.chromium.navigation),
  'ms',
);
for (const [kind, unit] of [
  ['footprint', 'MiB'],
  ['pss', 'MiB PSS'],
  ['rss', 'MiB RSS sum'],
]) {
  line(
    `corvalen  ${kind}, main window`,
    col((p) => p.corvalen.one[kind]),
    unit,
  );
  line(
    `corvalen  ${kind}, with mini timer`,
    col((p) => p.corvalen.both[kind]),
    unit,
  );
  line(
    `chromium  ${kind}, one window`,
    col((p) => p.chromium.one[kind]),
    unit,
  );
  line(
    `ratio     ${kind}, main window`,
    ratio((r) => r.one[kind]),
    'x',
    2,
  );
  line(
    `ratio     ${kind}, with mini timer`,
    pairs.map((p) => p.corvalen.both[kind] / p.chromium.one[kind]),
    'x',
    2,
  );
}
line(
  'corvalen  mini timer open → paint',
  col((p) => p.corvalen.quickStart),
  'ms',
);
