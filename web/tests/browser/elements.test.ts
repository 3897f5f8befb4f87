// The shared elements and the language switch in Chromium under the desktop
// program's content security policy, on a test page built here from
// tests/browser/fixture; then the built web client's first screen (web/dist,
// which needs a fresh `npx vite build`).

import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  launchBrowser,
  openPage,
  outsideApi,
  serveStatic,
  settle,
  type BrowserSession,
  type OpenedPage,
  type PageProblems,
  type StaticServer,
} from './support';

const FIXTURE_CONFIG = fileURLToPath(new URL('./fixture/vite.config.ts', import.meta.url));
const FIXTURE_DIST = fileURLToPath(new URL('./fixture/dist/', import.meta.url));

let fixture: StaticServer;
let app: StaticServer;
let browser: BrowserSession;

/**
 * Builds the test page as the web client is shipped. Vite and the React plugin
 * choose a production build from NODE_ENV, which the test runner sets to "test".
 */
async function buildFixture(): Promise<void> {
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ configFile: FIXTURE_CONFIG });
  } finally {
    if (runnerEnv === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = runnerEnv;
  }
}

beforeAll(async () => {
  await buildFixture();
  fixture = await serveStatic({ root: FIXTURE_DIST });
  app = await serveStatic();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await fixture?.close();
  await app?.close();
});

function expectClean(problems: PageProblems): void {
  expect(problems.violations).toEqual([]);
  expect(problems.consoleErrors).toEqual([]);
  expect(problems.pageErrors).toEqual([]);
  expect(problems.httpErrors).toEqual([]);
}

/** Opens the test page and waits until React has drawn it. */
async function openFixture(): Promise<OpenedPage> {
  const opened = await openPage(browser, fixture.url);
  await opened.page.waitForSelector('#translated');
  return opened;
}

describe('Dialog', () => {
  let opened: OpenedPage;
  let page: Page;

  beforeAll(async () => {
    opened = await openFixture();
    page = opened.page;
  });

  afterAll(async () => {
    await page?.close();
  });

  const count = async (id: 'closes' | 'presses') => Number(await page.textContent(`#${id}`));
  const dialogsOnPage = () => page.locator('dialog').count();

  async function openDialog(): Promise<void> {
    if ((await dialogsOnPage()) === 0) await page.click('#open');
    await page.waitForSelector('dialog.dialog[open]');
  }

  async function boxOf(selector: string) {
    const box = await page.locator(selector).boundingBox();
    if (!box) throw new Error(`${selector} is not drawn`);
    return box;
  }

  it('opens as a modal, labelled by its title, over a page it covers', async () => {
    await openDialog();
    expect(await page.getByRole('dialog', { name: 'Paramètres' }).isVisible()).toBe(true);
    const state = await page.evaluate(() => {
      const dialog = document.querySelector('dialog')!;
      const opener = document.getElementById('open')!.getBoundingClientRect();
      const hit = document.elementFromPoint(opener.x + opener.width / 2, opener.y + opener.height / 2);
      return {
        modal: dialog.matches(':modal'),
        openerCovered: hit === dialog,
        focusInside: dialog.contains(document.activeElement),
      };
    });
    expect(state).toEqual({ modal: true, openerCovered: true, focusInside: true });
  });

  // Each one calls `close` exactly once; the owner then removes the dialog.
  const closing: Array<[string, () => Promise<void>]> = [
    ['Escape', () => page.keyboard.press('Escape')],
    [
      'a click on the backdrop over the button behind it',
      async () => {
        const opener = await boxOf('#open');
        await page.mouse.click(opener.x + opener.width / 2, opener.y + opener.height / 2);
      },
    ],
    [
      'a click on the backdrop beside the box',
      async () => {
        const box = await boxOf('dialog');
        await page.mouse.click(box.x - 12, box.y + box.height / 2);
      },
    ],
    [
      'a click on the bare padding of the box',
      async () => {
        const box = await boxOf('dialog');
        await page.mouse.click(box.x + box.width / 2, box.y + box.height - 8);
      },
    ],
    ['the close button', () => page.getByRole('button', { name: 'Fermer' }).click()],
  ];

  it.each(closing)('closes on %s', async (_name, act) => {
    await openDialog();
    const before = await count('closes');
    await act();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await count('closes')).toBe(before + 1);
    // The click reached the dialog only: the button behind did not open a new one.
    expect(await dialogsOnPage()).toBe(0);
  });

  const content: Array<[string, string]> = [
    ['its title', 'dialog h2'],
    ['a text', '#dialog-text'],
    ['a field label', 'dialog .field span'],
    ['a field', '#dialog-field'],
    ['a button', '#dialog-button'],
  ];

  it.each(content)('stays open on a click on %s', async (_name, selector) => {
    await openDialog();
    const before = { closes: await count('closes'), presses: await count('presses') };
    await page.click(selector);
    const pressed = selector === '#dialog-button' ? 1 : 0;
    expect(await count('presses')).toBe(before.presses + pressed);
    expect(await count('closes')).toBe(before.closes);
    expect(await page.evaluate(() => document.querySelector('dialog')?.matches(':modal'))).toBe(true);
  });

  it('stays open when a press in a field ends on the backdrop (a selection dragged past the edge)', async () => {
    await openDialog();
    const before = await count('closes');
    const field = await boxOf('#dialog-field');
    const box = await boxOf('dialog');
    await page.mouse.move(field.x + 4, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 12, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.evaluate(() => new Promise((settled) => requestAnimationFrame(() => setTimeout(settled))));
    expect(await count('closes')).toBe(before);
    expect(await page.evaluate(() => document.querySelector('dialog')?.matches(':modal'))).toBe(true);
  });

  it('leaves itself open on Escape when its owner keeps it, having called close once', async () => {
    if ((await dialogsOnPage()) > 0) {
      await page.getByRole('button', { name: 'Fermer' }).click();
      await page.waitForSelector('dialog', { state: 'detached' });
    }
    await page.click('#open-kept');
    await page.waitForSelector('dialog.dialog[open]');
    const before = await count('closes');
    await page.keyboard.press('Escape');
    await expect.poll(() => count('closes')).toBe(before + 1);
    // A later close event from the browser would call close a second time.
    await page.evaluate(() => new Promise((settled) => requestAnimationFrame(() => setTimeout(settled))));
    expect(await count('closes')).toBe(before + 1);
    expect(await page.evaluate(() => document.querySelector('dialog')?.matches(':modal'))).toBe(true);
    await page.click('#dismiss');
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await count('closes')).toBe(before + 1);
  });

  it('left no policy violation or console error behind', () => {
    expectClean(opened.problems);
  });
});

interface LanguageLook {
  lang: string;
  title: string;
  text: string | null | undefined;
  picker: string;
}

const FRENCH: LanguageLook = {
  lang: 'fr',
  title: 'Corvalen — Le temps de vos projets, ensemble.',
  text: 'Ouverture de votre espace…',
  picker: 'fr',
};
const ENGLISH: LanguageLook = {
  lang: 'en',
  title: 'Corvalen — Your project time, together.',
  text: 'Opening your workspace…',
  picker: 'en',
};
const GERMAN: LanguageLook = {
  lang: 'de',
  title: 'Corvalen — Die Zeit Ihrer Projekte, gemeinsam.',
  text: 'Ihr Arbeitsbereich wird geöffnet…',
  picker: 'de',
};

function lookOf(page: Page): Promise<LanguageLook> {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    text: document.getElementById('translated')?.textContent,
    picker: document.querySelector<HTMLSelectElement>('select.language-picker')!.value,
  }));
}

/** Resolves once the page has loaded again; call before the action that reloads it. */
function nextLoad(page: Page): Promise<void> {
  return page
    .waitForEvent('load')
    .then(() => page.waitForSelector('#translated'))
    .then(() => undefined);
}

async function markDocument(page: Page): Promise<void> {
  await page.evaluate(() => ((window as unknown as { sameDocument?: boolean }).sameDocument = true));
}

function isSameDocument(page: Page): Promise<boolean> {
  return page.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument === true);
}

describe('language', () => {
  const pages: OpenedPage[] = [];

  async function open(): Promise<OpenedPage> {
    const opened = await openFixture();
    pages.push(opened);
    return opened;
  }

  /** Stores a language (or none) for the fixture's origin and reloads the page that did it. */
  async function store(opened: OpenedPage, language: string | null): Promise<void> {
    await opened.page.evaluate((value) => {
      if (value === null) localStorage.removeItem('corvalen-language');
      else localStorage.setItem('corvalen-language', value);
    }, language);
    await opened.page.reload();
    await opened.page.waitForSelector('#translated');
  }

  // Every page of the origin hears the storage changes: close each test's pages after it.
  afterEach(async () => {
    const done = pages.splice(0);
    await Promise.all(done.map((opened) => opened.page.close()));
    for (const opened of done) expectClean(opened.problems);
  });

  const stored: Array<[string | null, LanguageLook]> = [
    [null, FRENCH],
    ['de', GERMAN],
    ['en', ENGLISH],
    ['es', FRENCH],
    ['DE', FRENCH],
  ];

  it.each(stored)('a page that loads with %j stored', async (language, expected) => {
    const opened = await open();
    await store(opened, language);
    expect(await lookOf(opened.page)).toEqual(expected);
  });

  it('a choice in the picker reloads this page and another page of the origin in German', async () => {
    const chooser = await open();
    await store(chooser, null);
    const other = await open();
    expect(await lookOf(other.page)).toEqual(FRENCH);
    const reloads = Promise.all([nextLoad(chooser.page), nextLoad(other.page)]);
    await chooser.page.selectOption('select.language-picker', 'de');
    await reloads;
    expect(await lookOf(chooser.page)).toEqual(GERMAN);
    expect(await lookOf(other.page)).toEqual(GERMAN);
    expect(await chooser.page.evaluate(() => localStorage.getItem('corvalen-language'))).toBe('de');
  });

  it('removing the stored language in one page reloads another page in French', async () => {
    const remover = await open();
    await store(remover, 'de');
    const other = await open();
    expect(await lookOf(other.page)).toEqual(GERMAN);
    await markDocument(remover.page);
    const reload = nextLoad(other.page);
    await remover.page.evaluate(() => localStorage.removeItem('corvalen-language'));
    await reload;
    expect(await lookOf(other.page)).toEqual(FRENCH);
    // The change event reaches only the other pages: this one keeps its language until it reloads.
    expect(await isSameDocument(remover.page)).toBe(true);
    expect(await lookOf(remover.page)).toEqual(GERMAN);
  });
});

describe('the built web client in a browser', () => {
  it('boots in French, then shows the sign-in screen with the failure when there is no server', async () => {
    const opened = await openPage(browser, app.url);
    try {
      // Without a server behind the page, its boot fails on /api/v1/setup.
      await opened.page.waitForSelector('.auth-card .notice.error');
      await settle(opened.page);
      const look = await opened.page.evaluate(() => {
        const notice = document.querySelector('.auth-card .notice.error')!;
        return {
          lang: document.documentElement.lang,
          title: document.title,
          logo: document.querySelector('.auth-story > .logo')?.textContent,
          message: notice.querySelector('span')?.textContent,
          retry: notice.querySelector('button')?.textContent,
          form: document.querySelector('form.stack-form') !== null,
          widget: document.querySelector('.widget-shell') !== null,
        };
      });
      expect(look).toEqual({
        lang: 'fr',
        title: 'Corvalen — Le temps de vos projets, ensemble.',
        logo: 'corvalen.',
        message: 'Le serveur a renvoyé une réponse illisible. Vérifiez son adresse.',
        retry: 'Réessayer',
        form: false,
        widget: false,
      });
      expect(opened.problems.violations).toEqual([]);
      expect(opened.problems.pageErrors).toEqual([]);
      expect(outsideApi(opened.problems.consoleErrors)).toEqual([]);
      expect(opened.problems.httpErrors.map((line) => line.replace(/http:\/\/[^/]+/, ''))).toEqual([
        '404 /api/v1/setup',
      ]);
    } finally {
      await opened.page.close();
    }
  });
});
