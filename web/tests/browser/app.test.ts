// The built web client in Chromium against the stand-in server, which serves
// the page beside its API on one origin, as the service's server does: first
// set-up, sign-in of each role, the timer, live updates and the failures a
// member can meet.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, shoot, signIn, watchApi, withStandinAndBrowser, type Standin } from './standin';

const ALICE = 'alice@example.test';
const MARC = 'marc@example.test';
const CAMILLE = 'camille@example.test';

let standin: Standin<{ entries: Array<{ memberId: string; state: string; version: number }> }>;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

const open = (width = 1280): Promise<Page> => openTab(browser, standin.url, width);

const navigation = (page: Page) => page.locator('nav[aria-label="Navigation principale"] .nav-item').allTextContents();

const apiRequests = (method: string, path: string) =>
  standin.hooks.requests().filter((request) => request.method === method && request.path.split('?')[0] === path);

async function settled(page: Page, ms = 600): Promise<void> {
  await page.waitForLoadState('networkidle').catch(() => undefined);
  await page.waitForTimeout(ms);
}

describe('first set-up and sign-in', () => {
  it('sets the service up on an empty server and lands on the dashboard', async () => {
    standin.hooks.reset({});
    const page = await open();
    await page.getByRole('heading', { name: 'Bienvenue chez vous.' }).waitFor();
    expect(await page.getByLabel('Fuseau de l’équipe').inputValue()).toBe('Europe/Paris');
    await page.getByLabel('Nom de l’espace').fill('Studio Sud');
    await page.getByLabel('Votre nom').fill('Nina Garnier');
    await page.getByLabel('Adresse e-mail').fill('nina@example.test');
    await page.getByLabel('Secret d’installation').fill('standin-setup-token');
    // Eleven characters: the form refuses them in set-up and sends nothing.
    await page.getByLabel('Mot de passe').fill('onze carac.');
    await page.getByRole('button', { name: 'Créer mon espace' }).click();
    await page.waitForTimeout(300);
    expect(apiRequests('POST', '/api/v1/setup')).toEqual([]);
    await page.getByLabel('Mot de passe').fill('un mot de passe sûr');
    await page.getByRole('button', { name: 'Créer mon espace' }).click();
    await page.getByRole('heading', { name: 'Gardez le fil.' }).waitFor();
    expect(await page.locator('.page-heading .eyebrow').textContent()).toBe('BONJOUR, NINA');
    expect(await page.locator('.workspace-label').textContent()).toContain('Studio Sud');
    const [setup] = apiRequests('POST', '/api/v1/setup');
    expect(setup).toBeTruthy();
    // No server form and no personal space in a browser.
    expect(await page.locator('.connection-form').count()).toBe(0);
    await page.close();
  });

  it.each([
    [ALICE, 'Administrateur', 8],
    [MARC, 'Responsable', 8],
    [CAMILLE, 'Contributeur', 7],
  ])('signs %s in and shows the pages of the role', async (email, role, entries) => {
    const page = await open();
    await signIn(page, email);
    const names = await navigation(page);
    expect(names).toHaveLength(entries);
    expect(names.includes('L’équipe')).toBe(entries === 8);
    expect(await page.locator('.account-button').textContent()).toContain(role);
    // Each page of the navigation opens.
    await page.getByRole('button', { name: 'Les rapports' }).click();
    expect(await page.locator('.breadcrumb strong').textContent()).toBe('Les rapports');
    await page.getByRole('button', { name: 'Se déconnecter' }).click();
    await page.getByRole('heading', { name: 'Bon retour.' }).waitFor();
    await page.close();
  });

  it('shows the server’s refusal under the form and keeps the typed address', async () => {
    const page = await open();
    await page.getByLabel('Adresse e-mail').fill(ALICE);
    await page.getByLabel('Mot de passe').fill('pas le bon');
    await page.getByRole('button', { name: 'Entrer dans mon espace' }).click();
    await page.locator('.auth-card .notice.error').waitFor();
    expect(await page.locator('.auth-card .notice.error').textContent()).toBe('Adresse ou mot de passe incorrect.');
    expect(await page.getByLabel('Adresse e-mail').inputValue()).toBe(ALICE);
    await page.close();
  });

  it('sends no /members for a contributor’s reloads', async () => {
    const page = await open();
    await signIn(page, CAMILLE);
    await settled(page);
    standin.hooks.change({});
    await settled(page);
    expect(apiRequests('GET', '/api/v1/me').length).toBeGreaterThanOrEqual(2);
    expect(apiRequests('GET', '/api/v1/members')).toEqual([]);
    expect(apiRequests('GET', '/api/v1/providers').length).toBeGreaterThanOrEqual(2);
    await page.close();
  });
});

describe('the navigation on a narrow screen', () => {
  it('keeps the current page in sight in its sideways row', async () => {
    const page = await open(420);
    await signIn(page, ALICE);
    const nav = page.locator('nav[aria-label="Navigation principale"]');
    const inSight = () =>
      nav.evaluate((row) => {
        const item = row.querySelector('[aria-current="page"]')!.getBoundingClientRect();
        const box = row.getBoundingClientRect();
        return row.scrollWidth > row.clientWidth && item.left >= box.left - 1 && item.right <= box.right + 1;
      });
    // Clicked from the page's script, as a link would move to a page: the
    // browser scrolls nothing itself.
    const goTo = (name: string) => nav.getByRole('button', { name }).evaluate((item: HTMLElement) => item.click());
    await goTo('Paramètres');
    await page.getByRole('heading', { name: 'Les paramètres', level: 1 }).waitFor();
    await expect.poll(inSight).toBe(true);
    await goTo('Vue d’ensemble');
    await page.getByRole('heading', { name: 'Gardez le fil.', level: 1 }).waitFor();
    await expect.poll(inSight).toBe(true);
    await page.close();
  });
});

describe('layout details', () => {
  it('draws the floating timer bar in two lines and keeps the report’s member menu on a narrow screen', async () => {
    const page = await open(420);
    await signIn(page, ALICE);
    // The notes card's blocks are spaced by the card itself.
    const gaps = await page.locator('.work-prompt').evaluate((card) => {
      const [eyebrow, heading, text] = ['.eyebrow', 'h2', 'p:not(.eyebrow)'].map((s) =>
        card.querySelector(s)!.getBoundingClientRect(),
      );
      return [Math.round(heading.top - eyebrow.bottom), Math.round(text.top - heading.bottom)];
    });
    expect(gaps[0]).toBeGreaterThanOrEqual(10);
    expect(gaps[1]).toBeGreaterThanOrEqual(10);
    await page.locator('#timer-project').selectOption({ label: 'Refonte du site' });
    await page.getByRole('button', { name: 'Démarrer' }).click();
    await page.locator('.timer-panel .eyebrow', { hasText: 'Vous êtes en train de travailler' }).waitFor();
    await page.locator('nav').getByRole('button', { name: 'Les rapports' }).click();
    const [name, status] = await page
      .locator('.persistent-timer-title')
      .evaluate((title) =>
        [title.querySelector('span:not(.status-dot)')!, title.querySelector('small')!].map((node) =>
          node.getBoundingClientRect().toJSON(),
        ),
      );
    expect(status.top).toBeGreaterThanOrEqual(name.bottom - 1);
    await page.locator('.member-filter > summary').click();
    const menu = await page.locator('.member-filter-menu').evaluate((node) => node.getBoundingClientRect().toJSON());
    expect(menu.left).toBeGreaterThanOrEqual(0);
    expect(menu.right).toBeLessThanOrEqual(420);
    await page.close();
  });
});

describe('the timer', () => {
  it('starts with a project and task, pauses, resumes and stops', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await page.locator('#timer-project').selectOption({ label: 'Refonte du site' });
    await page.locator('#timer-task').selectOption({ label: 'Maquettes' });
    await page.getByLabel('Description du travail').fill('Page d’accueil');
    await page.getByRole('button', { name: 'Démarrer' }).click();
    await page.getByText('Vous êtes en train de travailler').waitFor();
    expect(await page.locator('.timer-project').textContent()).toBe('Refonte du site / Maquettes');
    const [start] = apiRequests('POST', '/api/v1/timer/start');
    expect(start.status).toBe(200);

    await page.waitForTimeout(1200);
    await page.locator('.timer-controls').getByRole('button', { name: 'Pause' }).click();
    await page.getByText('Chronomètre en pause').waitFor();
    const paused = await page.locator('.timer-count').textContent();
    await page.waitForTimeout(1500);
    expect(await page.locator('.timer-count').textContent()).toBe(paused);

    await page.locator('.timer-controls').getByRole('button', { name: 'Reprendre' }).click();
    await page.getByText('Vous êtes en train de travailler').waitFor();
    // The persistent bar shows on another page.
    await page.getByRole('button', { name: 'Les temps' }).click();
    await page.locator('.persistent-timer').waitFor();
    await page.locator('.persistent-timer-title').click();
    await page.locator('.timer-controls').getByRole('button', { name: 'Terminer' }).click();
    await page.getByText('Temps enregistré.').waitFor();
    await page.getByText('Un projet, un peu de temps').waitFor();
    // The finished time is listed on the dashboard.
    await page.locator('.time-table').waitFor();
    expect(await page.locator('.time-table tbody tr').count()).toBe(1);
    await page.close();
  });

  it('shows the server’s message for a stale version and reloads', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await page.getByRole('button', { name: 'Démarrer' }).click();
    await page.getByText('Vous êtes en train de travailler').waitFor();
    await settled(page, 300);
    // Someone else changed the timer meanwhile; this page does not know yet.
    const running = standin.hooks.store.entries.find((entry) => entry.state === 'running')!;
    running.version += 5;
    standin.hooks.clearRequests();
    await page.locator('.timer-controls').getByRole('button', { name: 'Pause' }).click();
    await page.locator('.notice.error').waitFor();
    const text = await page.locator('.notice.error span').textContent();
    expect(text).not.toBe('');
    expect(apiRequests('POST', '/api/v1/timer/pause')[0].status).toBe(409);
    await settled(page);
    expect(apiRequests('GET', '/api/v1/timer').length).toBeGreaterThanOrEqual(1);
    await page.close();
  });
});

/** What a page showed since the test armed it: each drawing is looked at, however briefly it stood. */
interface Seen {
  bootText: boolean;
  blankPage: boolean;
  figures: string[];
  emptyTimes: boolean;
}

const WATCH_DRAWINGS = `
  window.__seen = { bootText: false, blankPage: false, figures: [], emptyTimes: false };
  window.__armed = false;
  new MutationObserver(() => {
    if (!window.__armed) return;
    const seen = window.__seen;
    const text = document.body ? document.body.textContent : '';
    if (text.includes('Ouverture de votre espace')) seen.bootText = true;
    const main = document.getElementById('main');
    if (main && !main.querySelector('.page-heading')) seen.blankPage = true;
    for (const figure of document.querySelectorAll('.stats-grid strong')) seen.figures.push(figure.textContent);
    if (text.includes('Votre première minute vous attend')) seen.emptyTimes = true;
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

/** A tab that records what it draws once armed, showing the sign-in screen. */
async function watchedTab(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.addInitScript({ content: WATCH_DRAWINGS });
  return page;
}

const arm = (page: Page) => page.evaluate(() => ((window as { __armed?: boolean }).__armed = true));
const seen = (page: Page) => page.evaluate(() => (window as unknown as { __seen: Seen }).__seen);

describe('the dashboard', () => {
  it('draws the month’s figures and latest times only once the reload has answered', async () => {
    const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Paris' }).format(new Date());
    standin.hooks.seed({
      entries: [
        { memberEmail: ALICE, projectName: 'Refonte du site', kind: 'duration', workDate: today, seconds: 7200 },
      ],
    });
    standin.hooks.faults([{ method: 'GET', path: '/api/v1/reports/monthly*', delayHeadMs: 1500 }]);
    const page = await watchedTab();
    await page.goto(standin.url + '/');
    await page.getByRole('button', { name: 'Entrer dans mon espace' }).waitFor();
    await arm(page);
    await signIn(page, ALICE);
    await shoot(page, 'app-dashboard-before-reload');
    await page.locator('.stats-grid strong', { hasText: '2h 00' }).waitFor();
    await page.locator('.time-table').waitFor();
    await shoot(page, 'app-dashboard-after-reload');
    const { figures, emptyTimes } = await seen(page);
    // Nothing but an empty figure until the member's own, never zeros.
    expect([...new Set(figures)].sort()).toEqual(['\u00a0', '01', '2h 00'].sort());
    expect(emptyTimes).toBe(false);
    await page.close();
  });

  it('dates a new time today in the workspace zone by the ticking clock, without a reload', async () => {
    // 23:59:30 in Paris on 14 March: the member signs in just before midnight.
    standin.hooks.clock({ now: Date.UTC(2026, 2, 14, 22, 59, 30) / 1000 });
    const page = await open();
    const api = watchApi(page);
    await signIn(page, ALICE);
    await api.settled();
    // The page's clock runs on past midnight; nothing reloads meanwhile.
    await page.clock.install({ time: Date.now() });
    await page.clock.runFor(90_000);
    await page.getByRole('button', { name: 'Ajouter un temps' }).click();
    expect(await page.getByRole('dialog').getByLabel('Date de travail').inputValue()).toBe('2026-03-15');
    await page.close();
  });
});

describe('the first visit to each page', () => {
  it('keeps the page on screen while the next one’s code loads, from sign-in on', async () => {
    const page = await watchedTab();
    // Every script but the page's own arrives late.
    await page.route(/\/assets\/[^/]+\.js$/, async (route) => {
      await new Promise((done) => setTimeout(done, 400));
      await route.continue();
    });
    await page.goto(standin.url + '/');
    await page.getByRole('button', { name: 'Entrer dans mon espace' }).waitFor();
    await arm(page);
    await signIn(page, ALICE);
    for (const name of await navigation(page)) {
      await page.locator('nav .nav-item', { hasText: name }).click();
      await page.locator('.breadcrumb strong', { hasText: name }).waitFor();
      await page.locator('#main .page-heading').waitFor();
    }
    expect(await seen(page)).toMatchObject({ bootText: false, blankPage: false });
    await page.close();
  });
});

describe('live updates and failures', () => {
  it('reloads once for a change pushed by the server', async () => {
    const page = await open();
    await signIn(page, MARC);
    await settled(page);
    standin.hooks.clearRequests();
    standin.hooks.change({ kind: 'project' });
    await settled(page);
    expect(apiRequests('GET', '/api/v1/me')).toHaveLength(1);
    expect(apiRequests('GET', '/api/v1/projects')).toHaveLength(1);
    await page.close();
  });

  it('shows the expired session’s notice above the sign-in screen', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await settled(page);
    standin.hooks.expire({ email: ALICE });
    await page.getByText('Votre session a expiré. Reconnectez-vous.').waitFor();
    await page.getByRole('heading', { name: 'Bon retour.' }).waitFor();
    await page.close();
  });

  it('shows the offline notice and refuses changes while the server cannot be reached', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await settled(page);
    await page.route('**/api/v1/**', (route) => route.abort('connectionrefused'));
    standin.hooks.change({});
    await page
      .getByText(
        'Connexion interrompue. Vos temps déjà enregistrés sont conservés ; le chronomètre continue sur le serveur.',
      )
      .waitFor();
    expect(await page.locator('.connection-status').textContent()).toContain('Hors connexion');
    expect(await page.locator('.timer-panel button.start-button').isDisabled()).toBe(true);
    expect(await page.locator('#timer-project').isDisabled()).toBe(true);
    // The server is back: "Actualiser" reloads and the panel works again.
    await page.unroute('**/api/v1/**');
    await page.getByRole('button', { name: 'Actualiser' }).click();
    await page.getByText('Espace synchronisé').waitFor();
    expect(await page.locator('.timer-panel button.start-button').isDisabled()).toBe(false);
    await page.close();
  });

  it('clears the expired session’s notice once the member has signed in again', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await settled(page);
    standin.hooks.expire({ email: ALICE });
    const expired = page.getByText('Votre session a expiré. Reconnectez-vous.');
    await expired.waitFor();
    await signIn(page, ALICE);
    await settled(page);
    expect(await expired.count()).toBe(0);
    await page.getByRole('button', { name: 'Les rapports' }).click();
    await page.locator('.breadcrumb strong', { hasText: 'Les rapports' }).waitFor();
    expect(await page.locator('.notice.error').count()).toBe(0);
    await page.close();
  });

  it('clears the notice of a failed reload once a reload has answered', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await settled(page);
    await page.route('**/api/v1/**', (route) => route.abort('connectionrefused'));
    standin.hooks.change({});
    // The failure's own notice, above the layout's offline notice.
    const failure = page.locator('.page-content > .notice.error[role="alert"]');
    await failure.waitFor();
    await page.unroute('**/api/v1/**');
    await page.getByRole('button', { name: 'Actualiser' }).click();
    await page.getByText('Espace synchronisé').waitFor();
    expect(await failure.count()).toBe(0);
    expect(await page.locator('.notice.error').count()).toBe(0);
    await page.close();
  });

  it('draws server and member texts as text, never as markup', async () => {
    const page = await open();
    await signIn(page, ALICE);
    const hostile = '<img src=x onerror="window.__owned=1">Projet <b>gras</b>';
    await page.evaluate(async (name) => {
      const me = await (await fetch('/api/v1/me')).json();
      await fetch('/api/v1/projects', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': me.csrf },
        body: JSON.stringify({ name, description: '', color: '#087f75', memberIds: [me.member.id] }),
      });
    }, hostile);
    await page.locator('#timer-project option', { hasText: 'Projet <b>gras</b>' }).waitFor({ state: 'attached' });
    expect(await page.evaluate(() => (window as { __owned?: number }).__owned)).toBeUndefined();
    expect(await page.locator('.timer-panel img').count()).toBe(0);
    await page.close();
  });
});
