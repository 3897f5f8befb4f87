// The built web client in Chromium against the stand-in server: selects
// drawn by the style sheet, tables that a keyboard can scroll sideways, the
// timer bar as a landmark, and the narrow navigation row without a scroll
// bar. Screenshots at 1280, 740 and 420 px go to build/controls/ for a person
// to look at.

import { fileURLToPath } from 'node:url';
import type { Locator, Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, signIn, withStandinAndBrowser, type Standin } from './standin';

const ALICE = 'alice@example.test';
// 12 March 2026, 10:00 in Paris: every page shows March 2026.
const NOW = Date.UTC(2026, 2, 12, 9) / 1000;
const HOUR = 3600;
const SHOTS = fileURLToPath(new URL('../../../build/controls/', import.meta.url));

let standin: Standin;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

beforeEach(() => {
  standin.hooks.clock(NOW);
  // Eight finished two-hour entries of Alice's, one a day from the 2nd,
  // with descriptions long enough to widen the tables.
  standin.hooks.seed({
    entries: Array.from({ length: 8 }, (_, index) => {
      const startedAt = Date.UTC(2026, 2, 2 + index, 8) / 1000;
      return {
        memberEmail: ALICE,
        projectName: index % 2 ? 'Support client' : 'Refonte du site',
        kind: 'timer',
        description: `Intégration de la page ${index + 1} et relecture avec l’équipe`,
        segments: [{ startedAt, endedAt: startedAt + 2 * HOUR }],
      };
    }),
  });
});

async function signedIn(width: number): Promise<Page> {
  const page = await openTab(browser, standin.url, width);
  await signIn(page, ALICE);
  return page;
}

async function goTo(page: Page, name: string, title: string): Promise<void> {
  await page.locator('nav').getByRole('button', { name, exact: true }).click();
  await page.getByRole('heading', { name: title, level: 1 }).waitFor();
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.screenshot({ path: `${SHOTS}${name}.png` });
}

interface SelectLook {
  name: string;
  appearance: string;
  radius: string;
  background: string;
  arrow: boolean;
  roomForArrow: boolean;
}

/** How each select of the page is drawn, named by its label or id. */
const selectLooks = (page: Page): Promise<SelectLook[]> =>
  page.locator('select').evaluateAll((selects) =>
    (selects as HTMLSelectElement[]).map((select) => {
      const style = getComputedStyle(select);
      return {
        name:
          select.getAttribute('aria-label') ??
          (select.labels?.[0]?.querySelector('span') ?? select.labels?.[0])?.textContent ??
          select.id,
        appearance: style.appearance,
        radius: style.borderRadius,
        background: style.backgroundColor,
        arrow: /select-arrow-[\w-]+\.svg/.test(style.backgroundImage) && style.backgroundRepeat === 'no-repeat',
        roomForArrow: parseFloat(style.paddingRight) >= 24,
      };
    }),
  );

describe('selects', () => {
  it('are white fields with radius 9 and a drawn arrow on every page and in dialogs', async () => {
    const page = await signedIn(1280);
    const looks = await selectLooks(page);
    await shoot(page, 'dashboard-1280');
    await goTo(page, 'Les temps', 'Les temps.');
    looks.push(...(await selectLooks(page)));
    await page.getByRole('button', { name: 'Ajouter un temps' }).click();
    await page.getByRole('dialog', { name: 'Ajouter un temps' }).waitFor();
    looks.push(...(await selectLooks(page)));
    await shoot(page, 'time-form-1280');

    // The language picker, the timer's project and task, the member choice and the form's project.
    expect(looks.map((look) => look.name)).toEqual(
      expect.arrayContaining([
        'Langue / Language / Sprache',
        'Projet à chronométrer',
        'Tâche facultative',
        'Membre',
        'Projet',
      ]),
    );
    for (const look of looks) {
      // The language picker is the one compact select, with radius 8.
      const radius = look.name === 'Langue / Language / Sprache' ? '8px' : '9px';
      expect(look, look.name).toEqual({
        name: look.name,
        appearance: 'none',
        radius,
        // White, or the timer's white at 79 %.
        background: expect.stringMatching(/^rgba?\(255, 255, 255(, 0\.79)?\)$/),
        arrow: true,
        roomForArrow: true,
      });
    }
    await page.close();
  });
});

/** What the scroll box around `table` says of itself, and whether it overflows. */
const scrollBox = (table: Locator) =>
  table.evaluate((node) => {
    const box = node.closest('.table-scroll')!;
    return {
      overflows: box.scrollWidth > box.clientWidth,
      role: box.getAttribute('role'),
      label: box.getAttribute('aria-label'),
      tabIndex: box.getAttribute('tabindex'),
    };
  });

/** Focuses the box as a keyboard would reach it and presses the right arrow. */
async function scrollsByKeyboard(page: Page, name: string): Promise<void> {
  const region = page.getByRole('region', { name, exact: true });
  await region.focus();
  expect(await region.evaluate((box) => [box === document.activeElement, box.scrollLeft])).toEqual([true, 0]);
  await page.keyboard.press('ArrowRight');
  await expect.poll(() => region.evaluate((box) => box.scrollLeft)).toBeGreaterThan(0);
  await page.keyboard.press('ArrowLeft');
  await expect.poll(() => region.evaluate((box) => box.scrollLeft)).toBe(0);
}

describe('tables wider than the page', () => {
  it('scroll by keyboard in a labelled region, and are plain boxes once they fit', async () => {
    const page = await signedIn(420);
    const table = page.locator('.time-table');
    await table.waitFor();
    expect(await scrollBox(table)).toEqual({ overflows: true, role: 'region', label: 'Les temps', tabIndex: '0' });
    await scrollsByKeyboard(page, 'Les temps');
    await shoot(page, 'dashboard-420');

    // Wide enough, the same table is no stop for the keyboard.
    await page.setViewportSize({ width: 1280, height: 900 });
    await expect.poll(() => scrollBox(table)).toEqual({ overflows: false, role: null, label: null, tabIndex: null });
    await page.setViewportSize({ width: 420, height: 900 });
    await expect.poll(() => scrollBox(table).then((box) => box.role)).toBe('region');

    await goTo(page, 'Les temps', 'Les temps.');
    await scrollsByKeyboard(page, 'Les temps');
    await goTo(page, 'L’équipe', 'Votre équipe.');
    expect(await scrollBox(page.locator('table'))).toMatchObject({ role: 'region', label: 'Votre équipe' });
    await scrollsByKeyboard(page, 'Votre équipe');
    await page.close();
  });
});

describe('the persistent timer bar and the navigation row', () => {
  it.each([740, 420])('at %i px: a named region for the bar, a row that scrolls without a bar', async (width) => {
    const page = await signedIn(width);
    await page.locator('#timer-project').selectOption({ label: 'Refonte du site' });
    await page.getByRole('button', { name: 'Démarrer' }).click();
    await page.locator('.timer-panel.is-running').waitFor();
    await goTo(page, 'Les temps', 'Les temps.');

    const bar = page.getByRole('region', { name: 'Chronomètre' });
    expect(await bar.getAttribute('class')).toBe('persistent-timer');
    expect(await bar.getByRole('button', { name: 'Terminer' }).count()).toBe(1);

    const nav = page.getByRole('navigation', { name: 'Navigation principale' });
    const row = await nav.evaluate((node: HTMLElement) => ({
      overflows: node.scrollWidth > node.clientWidth,
      scrollbarWidth: getComputedStyle(node).scrollbarWidth,
      // A bar of the classic kind takes height from the row.
      barHeight: node.offsetHeight - node.clientHeight,
    }));
    expect(row).toEqual({ overflows: true, scrollbarWidth: 'none', barHeight: 0 });
    await shoot(page, `times-${width}`);

    // It still scrolls under the wheel.
    const left = await nav.evaluate((node) => node.scrollLeft);
    await nav.hover();
    await page.mouse.wheel(left > 0 ? -200 : 200, 0);
    await expect.poll(() => nav.evaluate((node) => node.scrollLeft)).not.toBe(left);

    await page.getByRole('button', { name: 'Ajouter un temps' }).click();
    await page.getByRole('dialog', { name: 'Ajouter un temps' }).waitFor();
    await shoot(page, `dialog-${width}`);
    await page.close();
  });
});
