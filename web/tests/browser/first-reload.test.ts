// The pages of the built web client in Chromium against the stand-in, opened
// right after sign-in while the application root's first reload, or the
// page's own first load, is held back: each shows that it is loading, never
// the empty lists as if they were the member's data, and keeps waiting what
// would be built from them. Once the answer comes, the page and the dialogs
// it opens show the data; a dialog left open follows the reloads that come
// after.

import type { Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, PASSWORD, shoot, signIn, watchApi, withStandinAndBrowser, type Standin } from './standin';

const ALICE = 'alice@example.test';

let standin: Standin;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

const today = () => new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Paris' }).format(new Date());

/**
 * The root's reload asks `/members`: one answer held holds the whole reload,
 * which awaits all of its requests.
 */
const RELOAD = /\/api\/v1\/members$/;

/** Keeps the answers to the requests matching `pattern` from reaching the page until `release`. */
async function hold(page: Page, pattern: RegExp): Promise<{ release(): Promise<void> }> {
  const held: Route[] = [];
  let holding = true;
  await page.route(pattern, (route) => {
    if (holding) held.push(route);
    else void route.continue();
  });
  return {
    async release() {
      holding = false;
      for (const route of held.splice(0)) await route.continue();
      await page.unroute(pattern);
    },
  };
}

const options = (page: Page, select: string) => page.locator(`${select} option:not([disabled])`).allTextContents();

/**
 * Where `text` shows: the element that holds it, or the select whose chosen
 * option it is (Playwright counts an option hidden, though its select draws it).
 */
function shown(page: Page, text: string) {
  const chosen = page.locator('select', { has: page.locator('option:checked', { hasText: text }) });
  return page.getByText(text, { exact: true }).or(chosen).filter({ visible: true });
}

interface Case {
  page: string;
  /** The requests held back; the root's reload by default. */
  held?: RegExp;
  seed?: () => object;
  /** Opens what the page draws from the data on demand (a menu). */
  reveal?: (page: Page) => Promise<void>;
  /** Shown while the reload is held. */
  loading: string[];
  /** Selectors of what the empty lists would draw as data: none may show while the reload is held. */
  empty: string[];
  /** Selectors of the controls built from the data (buttons that open its forms): disabled while the reload is held. */
  waiting: string[];
  /** Once the reload has answered: the page and the dialogs it opens show the data. */
  loaded: (page: Page) => Promise<void>;
}

const cases: Case[] = [
  {
    page: 'Vue d’ensemble',
    loading: ['Chargement des projets…'],
    empty: ['text=Aucun projet disponible'],
    waiting: ['#timer-project', '.start-button'],
    async loaded(page) {
      expect(await options(page, '#timer-project')).toEqual(['Refonte du site', 'Support client']);
    },
  },
  {
    page: 'Les projets',
    loading: ['Chargement des projets…'],
    empty: ['text=Tout commence par un projet', 'article.project-card'],
    waiting: ['role=button[name="Nouveau projet"]'],
    async loaded(page) {
      expect(await page.locator('article.project-card h2').allTextContents()).toEqual([
        'Refonte du site',
        'Support client',
      ]);
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      const form = page.getByRole('dialog', { name: 'Nouveau projet' });
      expect(await form.locator('.checklist .check-row').allTextContents()).toEqual([
        'AMAlice Martin',
        'MDMarc Dubois',
        'CPCamille Petit',
      ]);
    },
  },
  {
    page: 'L’équipe',
    loading: ['Chargement de l’équipe…'],
    empty: ['text=membre(s) actif(s)', 'tbody tr'],
    waiting: [],
    async loaded(page) {
      expect(await page.locator('.section-heading h2').textContent()).toBe('3 membre(s) actif(s)');
      expect(await page.locator('tbody tr strong').allTextContents()).toEqual([
        'Alice Martin',
        'Marc Dubois',
        'Camille Petit',
      ]);
      await page.locator('tr', { hasText: 'Marc Dubois' }).getByRole('button', { name: 'Modifier' }).click();
      expect(
        await page.getByRole('dialog', { name: 'Gérer le membre' }).getByLabel('Nom', { exact: true }).inputValue(),
      ).toBe('Marc Dubois');
    },
  },
  {
    page: 'Les temps',
    seed: () => ({
      entries: [
        { memberEmail: ALICE, projectName: 'Refonte du site', kind: 'duration', workDate: today(), seconds: 3600 },
      ],
    }),
    loading: ['Chargement des temps…'],
    // The page's own list may answer first: its rows open the correction
    // form, which offers the projects, so they wait too.
    empty: ['text=Pas encore de temps pour ce mois', '.time-table'],
    waiting: ['role=button[name="Ajouter un temps"]', '.inline-field select'],
    async loaded(page) {
      await page.locator('.time-table').waitFor();
      expect(await options(page, '.inline-field select')).toEqual(['Mes temps', 'Marc Dubois', 'Camille Petit']);
      await page.getByRole('button', { name: 'Ajouter un temps' }).click();
      await page.getByRole('dialog', { name: 'Ajouter un temps' }).waitFor();
      expect(await options(page, 'dialog select[name=projectId]')).toEqual(['Refonte du site', 'Support client']);
      // The first active project is chosen, as in a form opened with the data.
      expect(await page.locator('dialog select[name=projectId]').inputValue()).not.toBe('');
    },
  },
  {
    page: 'Le fil du travail',
    seed: () => ({
      providers: [{ name: 'Ollama', model: 'llama3' }],
      notes: [{ memberEmail: ALICE, workDate: today(), text: 'Maquettes livrées' }],
    }),
    loading: ['Chargement des comptes rendus…', 'Chargement des notes…'],
    empty: [
      'text=Le fil reste à écrire',
      'text=Aucun compte rendu pour ce mois. Les rapports de temps restent disponibles.',
      'text=0 note(s)',
    ],
    waiting: ['role=button[name="Ajouter une note"]', 'role=button[name="Préparer avec l’IA"]'],
    async loaded(page) {
      expect(await page.locator('.note-card .prose').allTextContents()).toEqual(['Maquettes livrées']);
      await page.getByRole('button', { name: 'Ajouter une note' }).click();
      expect(await options(page, 'dialog select[name=projectId]')).toEqual(['Refonte du site', 'Support client']);
      await page.getByRole('dialog').getByRole('button', { name: 'Annuler' }).click();
      await page.getByRole('button', { name: 'Préparer avec l’IA' }).click();
      expect(await options(page, 'dialog select[name=providerId]')).toEqual(['Ollama · llama3']);
    },
  },
  {
    page: 'Les rapports',
    reveal: (page) => page.locator('.member-filter > summary').click(),
    loading: ['Chargement de l’équipe…'],
    empty: ['.member-filter-menu .check-row'],
    waiting: [],
    async loaded(page) {
      expect(await page.locator('.member-filter-menu .check-row').allTextContents()).toEqual([
        'Alice Martin',
        'Marc Dubois',
        'Camille Petit',
      ]);
    },
  },
  {
    page: 'Les connexions',
    seed: () => ({ providers: [{ name: 'Ollama', model: 'llama3' }] }),
    loading: ['Chargement des fournisseurs…'],
    empty: ['text=À vous de choisir votre moteur'],
    waiting: [],
    async loaded(page) {
      await page.locator('.integration-row strong', { hasText: 'Ollama' }).waitFor();
    },
  },
];

/** The pages' own loads, beside the root's reload, each held while the reload answers. */
const ownLoads: Case[] = [
  {
    page: 'Les temps',
    held: /\/api\/v1\/time-entries\?month=/,
    seed: () => ({
      entries: [
        { memberEmail: ALICE, projectName: 'Refonte du site', kind: 'duration', workDate: today(), seconds: 3600 },
      ],
    }),
    loading: ['Chargement des temps…'],
    // The count would read as the month's.
    empty: ['text=entrée(s)', 'text=Pas encore de temps pour ce mois', '.time-table'],
    waiting: [],
    async loaded(page) {
      await page.getByText('1 entrée(s) · Europe/Paris', { exact: true }).waitFor();
      await page.locator('.time-table').waitFor();
    },
  },
  {
    page: 'Les connexions',
    held: /\/api\/v1\/mcp-tokens$/,
    loading: ['Chargement des accès…'],
    empty: ['text=Vous n’avez encore accordé aucun accès à un assistant.'],
    waiting: [],
    async loaded(page) {
      await page.getByText('Vous n’avez encore accordé aucun accès à un assistant.', { exact: true }).waitFor();
    },
  },
];

async function opensLoading(at: Case, shot: string): Promise<void> {
  if (at.seed) standin.hooks.seed(at.seed());
  const page = await openTab(browser, standin.url);
  const held = await hold(page, at.held ?? RELOAD);
  await signIn(page, ALICE);
  await page.locator('nav .nav-item', { hasText: at.page }).click();
  await page.locator('.breadcrumb strong', { hasText: at.page }).waitFor();
  await at.reveal?.(page);
  for (const text of at.loading) await shown(page, text).waitFor({ timeout: 10_000 });
  for (const width of [1280, 420]) {
    await page.setViewportSize({ width, height: 900 });
    await shoot(page, `${shot}-${at.page.replace(/\W+/g, '-')}-${width}`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  const main = page.locator('#main');
  for (const selector of at.empty) expect(await main.locator(selector).count(), selector).toBe(0);
  for (const selector of at.waiting) expect(await main.locator(selector).isDisabled(), selector).toBe(true);

  await held.release();
  await page.getByText(at.loading[0], { exact: true }).waitFor({ state: 'detached' });
  for (const selector of at.waiting) expect(await main.locator(selector).isDisabled(), selector).toBe(false);
  await at.loaded(page);
  await page.close();
}

describe('a page opened before the first reload has answered', () => {
  it.each(cases)('$page shows that it is loading, then the data', (at) => opensLoading(at, 'first-reload'));
});

describe('a page opened before its own first load has answered', () => {
  it.each(ownLoads)('$page shows that it is loading, then the data', (at) => opensLoading(at, 'own-load'));
});

describe('a dialog left open', () => {
  it('lists the members that a reload brings, keeping what was ticked', async () => {
    const page = await openTab(browser, standin.url);
    const api = watchApi(page);
    await signIn(page, ALICE);
    // Live updates have connected, and the first reload has answered.
    await api.settled();
    await page.locator('nav .nav-item', { hasText: 'Les projets' }).click();
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const form = page.getByRole('dialog', { name: 'Nouveau projet' });
    await form.getByRole('checkbox', { name: 'Marc Dubois' }).check();
    // Another administrator adds a member meanwhile; the server announces the change.
    standin.hooks.seed({
      members: [{ name: 'Nora Blanc', email: 'nora@example.test', role: 'contributor', password: PASSWORD }],
    });
    standin.hooks.change({ kind: 'member' });
    await form.getByRole('checkbox', { name: 'Nora Blanc' }).waitFor({ timeout: 10_000 });
    expect(await form.getByRole('checkbox', { name: 'Marc Dubois' }).isChecked()).toBe(true);
    await form.getByLabel('Nom du projet').fill('Accueil');
    await form.getByRole('checkbox', { name: 'Nora Blanc' }).check();
    await form.getByRole('button', { name: 'Enregistrer' }).click();
    await page.locator('article.project-card', { hasText: 'Accueil' }).waitFor();
    expect(
      await page.locator('article.project-card', { hasText: 'Accueil' }).locator('.avatar').allTextContents(),
    ).toEqual(['MD', 'NB']);
    await page.close();
  });
});
