// Start-up to the signed-in dashboard with a running timer: the desktop
// program, whose session the keychain restores, against Chromium opening the
// same built page as an app window with its session cookie kept in its
// profile, side by side in one run, both against one stand-in server.
//
//   (cd web && npx vite build) && scripts/build
//   scripts/desktop-session node bench/startup-dashboard.mjs [runs]
//
// Each run goes from spawning the process until the dashboard shows the
// running timer (the full timer panel running, beside the dashboard's
// heading). Both sides have been signed in once before the runs and start
// warm: the program with its assets built in, Chromium with its cache.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStandin } from '../tests/standin/server.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/driver.mjs';

const runs = Number(process.argv[2] ?? 5);
const dist = resolve(import.meta.dirname, '../web/dist');
const EMAIL = 'alice@example.test';
const PASSWORD = 'correct horse battery';
// The dashboard with the member's timer running, as either window draws it.
const READY = `document.querySelector('.page-heading') && document.querySelector('.timer-panel:not(.compact).is-running')`;

const standin = await startStandin({ seed: true, staticDir: dist });
const project = standin.hooks.store.projects.find((p) => p.name === 'Refonte du site');
standin.hooks.seed({
  entries: [
    {
      memberEmail: EMAIL,
      projectId: project.id,
      taskId: project.tasks[0]?.id ?? null,
      kind: 'timer',
      state: 'running',
      description: 'Page des tarifs',
      segments: [{ startedAt: Math.floor(Date.now() / 1000) - 4500, endedAt: null }],
    },
  ],
});

// ---- Desktop program --------------------------------------------------------

const home = makeHome();
mkdirSync(home.configDir, { recursive: true, mode: 0o700 });
writeFileSync(
  join(home.configDir, 'connection.json'),
  JSON.stringify({ serverUrl: standin.url, memberId: null, local: false, language: '' }),
);

/** Signs in once through the screen, so that later launches restore the session. */
async function desktopSignIn() {
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    const until = (condition, what) =>
      waitFor(() => app.eval('main', `return Boolean(${condition});`).catch(() => false), 15000, what);
    await until(`document.querySelector('input[name=email]')`, 'the sign-in screen');
    await app.eval(
      'main',
      `document.querySelector('input[name=email]').value = ${JSON.stringify(EMAIL)};
       document.querySelector('input[name=password]').value = ${JSON.stringify(PASSWORD)};
       document.querySelector('form.stack-form').requestSubmit();`,
    );
    await until(READY, 'the dashboard with the running timer');
  } finally {
    await app.quit();
  }
}

async function desktopRun() {
  const started = performance.now();
  const app = await launch({ home });
  try {
    // Polled closely: the page may not answer while it loads.
    for (;;) {
      const ready = await app.eval('main', `return Boolean(${READY});`).catch(() => false);
      if (ready) break;
      if (performance.now() - started > 30_000) throw new Error('the program never showed the running timer');
      await sleep(5);
    }
    return (performance.now() - started) / 1000;
  } finally {
    await app.quit();
  }
}

// ---- Chromium as an app window ---------------------------------------------

const { chromium: pw } = await import('../web/node_modules/playwright-core/index.mjs');
const profile = mkdtempSync(join(tmpdir(), 'corvalen-bench-dashboard-'));
const pageUrl = `${standin.url}/`;
const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const openProfile = (args) =>
  pw.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: false,
    viewport: { width: 1280, height: 860 },
    args: [...chromiumArgs, ...args],
  });

/**
 * Signs in once in the profile. The server's cookie lasts for the browser
 * session only; it is stored again with an expiry, as a browser that keeps
 * its sessions would, so that the next launches open signed in.
 */
async function chromiumSignIn() {
  const context = await openProfile([]);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(pageUrl);
    await page.fill('input[name=email]', EMAIL);
    await page.fill('input[name=password]', PASSWORD);
    await page.click('form.stack-form button[type=submit]');
    await page.waitForFunction(READY, null, { timeout: 15000 });
    const cookies = await context.cookies(standin.url);
    if (cookies.length === 0) throw new Error('no session cookie after signing in');
    const expires = Math.floor(Date.now() / 1000) + 24 * 3600;
    await context.addCookies(cookies.map(({ partitionKey: _key, ...cookie }) => ({ ...cookie, expires })));
  } finally {
    await context.close();
  }
}

async function chromiumRun() {
  const started = performance.now();
  const context = await openProfile([`--app=${pageUrl}`]);
  try {
    const isApp = (p) => p.url().startsWith(pageUrl);
    const page = context.pages().find(isApp) ?? (await context.waitForEvent('page', { predicate: isApp }));
    await page.waitForFunction(READY, null, { timeout: 30000, polling: 'raf' });
    return (performance.now() - started) / 1000;
  } finally {
    await context.close();
  }
}

// ---- One run of each, alternately ------------------------------------------

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const desktop = [];
const chromium = [];
try {
  await desktopSignIn();
  await chromiumSignIn();
  // One launch of each, not counted, so that both start from warm files.
  await desktopRun();
  await chromiumRun();
  for (let i = 0; i < runs; i++) {
    desktop.push(await desktopRun());
    chromium.push(await chromiumRun());
  }
} finally {
  rmSync(profile, { recursive: true, force: true });
  home.remove();
  await standin.close();
}

const d = median(desktop);
const c = median(chromium);
const list = (values) => values.map((v) => v.toFixed(2)).join(' ');
console.log(`runs: ${runs} (medians), start-up to the dashboard with a running timer`);
console.log(`corvalen  ${d.toFixed(2)} s   (${list(desktop)})`);
console.log(`chromium  ${c.toFixed(2)} s   (${list(chromium)})`);
console.log(`ratio     ${(d / c).toFixed(2)}`);
