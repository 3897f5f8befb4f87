// What the browser tests against the stand-in server share: starting it,
// opening its page in a fresh tab and signing in through the sign-in screen.

import { mkdirSync } from 'node:fs';
import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { DIST_DIR, launchBrowser, type BrowserSession } from './support';

/** Every seeded member's password. */
export const PASSWORD = 'correct horse battery';

/** Starts the seeded stand-in server, serving `staticDir` beside its API on one origin. */
export async function startStandin<S>(staticDir: string): Promise<S> {
  const url = new URL('../../../tests/standin/server.mjs', import.meta.url).href;
  const module = (await import(/* @vite-ignore */ url)) as { startStandin(options?: object): Promise<S> };
  return module.startStandin({ seed: true, staticDir });
}

/** A request as the stand-in's log holds it. */
export interface StandinRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  status: number | null;
}

/**
 * The stand-in as the browser tests drive it: its address and its test
 * hooks; `Store` is what a test reads of its live records.
 */
export interface Standin<Store = never> {
  url: string;
  close(): Promise<void>;
  hooks: {
    reset(options: { seed?: boolean }): unknown;
    seed(data: object): Record<string, Array<{ id: string }>>;
    requests(): StandinRequest[];
    clearRequests(): void;
    faults(rules: unknown[]): unknown;
    clock(value: number | null | { now?: number | null; advance?: number }): unknown;
    change(data: object): unknown;
    expire(options: { email?: string }): unknown;
    store: Store;
  };
}

interface ResettableStandin {
  close(): Promise<void>;
  hooks: { reset(options: { seed?: boolean }): unknown };
}

/**
 * For a whole test file: the seeded stand-in serving the built page and one
 * Chromium, handed to `started` once both run. Every test begins from the
 * seeded data with no session cookie; a file's own `beforeEach` runs after.
 */
export function withStandinAndBrowser<S extends ResettableStandin>(
  started: (standin: S, browser: BrowserSession) => void,
): void {
  let standin: S | undefined;
  let browser: BrowserSession | undefined;
  beforeAll(async () => {
    standin = await startStandin<S>(DIST_DIR);
    browser = await launchBrowser();
    started(standin, browser);
  });
  afterAll(async () => {
    await browser?.close();
    await standin?.close();
  });
  beforeEach(async () => {
    standin!.hooks.reset({ seed: true });
    await browser!.context.clearCookies();
  });
}

/** A new tab of `width` px showing the page served at `origin`. */
export async function openTab(browser: BrowserSession, origin: string, width = 1280): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height: 900 });
  await page.goto(origin + '/');
  return page;
}

/**
 * Follows the API requests `page` makes from now on. `settled()` waits until
 * live updates have connected, the reload their first event asks for has
 * begun, and every API request has answered with none for `quietMs`: no
 * answer is then still on its way to set the page's server clock back to the
 * stand-in's, which stands still.
 */
export function watchApi(page: Page): { settled(quietMs?: number): Promise<void> } {
  const running = new Set<Request>();
  let streamOpen = false;
  let sinceStream = 0;
  let lastChange = Date.now();
  page.on('request', (request) => {
    if (!new URL(request.url()).pathname.startsWith('/api/')) return;
    lastChange = Date.now();
    if (request.resourceType() === 'eventsource') {
      streamOpen = true;
      return;
    }
    if (streamOpen) sinceStream += 1;
    running.add(request);
  });
  const ended = (request: Request) => {
    if (running.delete(request)) lastChange = Date.now();
  };
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  return {
    async settled(quietMs = 500) {
      while (!(sinceStream > 0 && running.size === 0 && Date.now() - lastChange >= quietMs))
        await page.waitForTimeout(50);
    },
  };
}

/** Signs in through the sign-in screen and waits for the dashboard. */
export async function signIn(page: Page, email: string, password = PASSWORD): Promise<void> {
  await page.getByLabel('Adresse e-mail').fill(email);
  await page.getByLabel('Mot de passe').fill(password);
  await page.getByRole('button', { name: 'Entrer dans mon espace' }).click();
  await page.getByRole('heading', { name: 'Gardez le fil.' }).waitFor();
}

/** A full-page screenshot into CORVALEN_SHOTS_DIR, when that is set, for a person to look at. */
export async function shoot(page: Page, name: string): Promise<void> {
  const dir = process.env.CORVALEN_SHOTS_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  // Not `settle`: a request left running on purpose would hold it back.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.screenshot({ path: `${dir}/${name}.png`, fullPage: true });
}
