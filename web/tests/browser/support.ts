// Browser-test kit: serves the built web client (web/dist) over loopback HTTP
// with the desktop program's content security policy, and drives Debian's
// Chromium through playwright-core. It builds nothing: run `npx vite build`
// before the browser tests.

import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type ConsoleMessage, type Page } from 'playwright-core';

export const DIST_DIR = fileURLToPath(new URL('../../dist/', import.meta.url));

/** The policy that the native program sends with every page it serves, as one line. */
export const DESKTOP_CSP = readFileSync(new URL('./desktop-csp.txt', import.meta.url), 'utf8').trim();

export const CHROMIUM_PATH = '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.icns': 'image/icns',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

export function contentTypeOf(path: string): string {
  return CONTENT_TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

export interface ServedRequest {
  method: string;
  path: string;
  status: number;
}

export interface StaticServer {
  /** Origin with a trailing slash, e.g. http://127.0.0.1:41234/ */
  url: string;
  port: number;
  /** Every request answered so far, in order. */
  requests: ServedRequest[];
  close(): Promise<void>;
}

export interface ServeOptions {
  /** Folder to serve; web/dist by default. */
  root?: string;
  /** Policy header sent with every response; the desktop policy by default, null for none. */
  csp?: string | null;
}

/**
 * Serves a folder read-only on 127.0.0.1 at a free port. "/" answers index.html;
 * paths outside the folder, folders and missing files answer 404.
 */
export async function serveStatic(options: ServeOptions = {}): Promise<StaticServer> {
  const root = resolve(options.root ?? DIST_DIR);
  const csp = options.csp === undefined ? DESKTOP_CSP : options.csp;
  if (!existsSync(join(root, 'index.html'))) {
    throw new Error(`${join(root, 'index.html')} is missing: run \`npx vite build\` in web/ first`);
  }
  const requests: ServedRequest[] = [];

  const answer = async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const send = (status: number, body: Buffer | string, type: string): void => {
      requests.push({ method: req.method ?? '', path: req.url ?? '', status });
      const headers: Record<string, string | number> = {
        'Content-Type': type,
        'Content-Length': Buffer.byteLength(body),
        'Cache-Control': 'no-store',
        'X-Content-Type-Options': 'nosniff',
      };
      if (csp !== null) headers['Content-Security-Policy'] = csp;
      res.writeHead(status, headers);
      res.end(req.method === 'HEAD' ? undefined : body);
    };

    if (req.method !== 'GET' && req.method !== 'HEAD') {
      send(405, 'Method not allowed\n', 'text/plain; charset=utf-8');
      return;
    }
    let pathname: string;
    try {
      pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    } catch {
      send(400, 'Bad request\n', 'text/plain; charset=utf-8');
      return;
    }
    if (pathname.endsWith('/')) pathname += 'index.html';
    const file = resolve(root, `.${pathname}`);
    if (!file.startsWith(root + sep) || pathname.includes('\0')) {
      send(404, 'Not found\n', 'text/plain; charset=utf-8');
      return;
    }
    try {
      const info = await stat(file);
      if (!info.isFile()) throw new Error('not a file');
      send(200, await readFile(file), contentTypeOf(file));
    } catch {
      send(404, 'Not found\n', 'text/plain; charset=utf-8');
    }
  };

  const server = createServer((req, res) => {
    answer(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => done());
  });
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    requests,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

export interface CspViolation {
  effectiveDirective: string;
  violatedDirective: string;
  blockedURI: string;
  sourceFile: string;
  sample: string;
  disposition: string;
}

export interface PageProblems {
  /** Console messages of type "error", with their source location. */
  consoleErrors: string[];
  /** Uncaught exceptions and unhandled rejections of the page. */
  pageErrors: string[];
  /** Policy violations reported by the page's securitypolicyviolation events. */
  violations: CspViolation[];
  /** Responses with a status of 400 or more. */
  httpErrors: string[];
}

/**
 * The problems that do not come from the service's API: a built page served
 * without a server asks /api/v1/setup and meets a 404 (its boot then fails).
 */
export function outsideApi(list: string[]): string[] {
  return list.filter((line) => !line.includes('/api/v1/'));
}

export interface BrowserSession {
  context: BrowserContext;
  close(): Promise<void>;
}

export interface OpenedPage {
  page: Page;
  problems: PageProblems;
}

export interface OpenOptions {
  width?: number;
  height?: number;
  reducedMotion?: boolean;
}

const REPORT_BINDING = '__corvalenTestReportViolation';

// Runs before any page script (and outside the page's policy).
const VIOLATION_LISTENER = `
window.addEventListener('securitypolicyviolation', (event) => {
  const report = window[${JSON.stringify(REPORT_BINDING)}];
  if (typeof report !== 'function') return;
  report({
    effectiveDirective: event.effectiveDirective,
    violatedDirective: event.violatedDirective,
    blockedURI: event.blockedURI,
    sourceFile: event.sourceFile,
    sample: event.sample,
    disposition: event.disposition,
  });
}, true);
`;

const problemsByPage = new WeakMap<Page, PageProblems>();

function watch(page: Page): PageProblems {
  const known = problemsByPage.get(page);
  if (known) return known;
  const problems: PageProblems = { consoleErrors: [], pageErrors: [], violations: [], httpErrors: [] };
  problemsByPage.set(page, problems);
  page.on('console', (message: ConsoleMessage) => {
    if (message.type() !== 'error') return;
    const where = message.location();
    problems.consoleErrors.push(`${message.text()} (${where.url}:${where.lineNumber})`);
  });
  page.on('pageerror', (error) => problems.pageErrors.push(String(error)));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.httpErrors.push(`${response.status()} ${response.url()}`);
  });
  return problems;
}

/** Starts Chromium headless with a fresh profile in a temporary folder. */
export async function launchBrowser(): Promise<BrowserSession> {
  if (!existsSync(CHROMIUM_PATH)) throw new Error(`${CHROMIUM_PATH} is missing: apt-get install -y chromium`);
  const profile = await mkdtemp(join(tmpdir(), 'corvalen-chromium-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1280, height: 860 },
    });
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  await context.exposeBinding(REPORT_BINDING, ({ page }, violation: CspViolation) => {
    if (page) watch(page).violations.push(violation);
  });
  await context.addInitScript({ content: VIOLATION_LISTENER });
  return {
    context,
    close: async () => {
      await context.close().catch(() => undefined);
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Opens a new tab at the given size (and motion preference), loads `url` and waits for the load event. */
export async function openPage(session: BrowserSession, url: string, options: OpenOptions = {}): Promise<OpenedPage> {
  const page = await session.context.newPage();
  const problems = watch(page);
  await page.setViewportSize({ width: options.width ?? 1280, height: options.height ?? 860 });
  await setReducedMotion(page, options.reducedMotion ?? false);
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

export async function setReducedMotion(page: Page, reduce: boolean): Promise<void> {
  await page.emulateMedia({ reducedMotion: reduce ? 'reduce' : 'no-preference' });
}

/** Waits until the network is quiet and the fonts in use have settled. */
export async function settle(page: Page): Promise<void> {
  await page.waitForLoadState('networkidle');
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
}

/** Waits for a policy violation that matches, and answers it; throws after `timeoutMs`. */
export async function waitForViolation(
  opened: OpenedPage,
  matches: (violation: CspViolation) => boolean,
  timeoutMs = 5000,
): Promise<CspViolation> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = opened.problems.violations.find(matches);
    if (found) return found;
    if (Date.now() > deadline) {
      throw new Error(`no matching policy violation; seen: ${JSON.stringify(opened.problems.violations)}`);
    }
    await opened.page.waitForTimeout(25);
  }
}
