// The projects and work screens in Chromium against the stand-in server,
// which serves a test page built here from tests/browser/screens beside its
// API on one origin. The page signs a fixture member in through the real API
// client and mounts one screen inside a small root (data reload, `act`,
// notices, the dialog).

import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, type BrowserSession, type OpenedPage } from './support';
import { shoot, startStandin, type Standin, type StandinRequest } from './standin';

const HARNESS_CONFIG = fileURLToPath(new URL('./screens/vite.config.ts', import.meta.url));
const HARNESS_DIST = fileURLToPath(new URL('./screens/dist/', import.meta.url));

let standin: Standin;
let browser: BrowserSession;

async function buildHarness(): Promise<void> {
  // Vite and the React plugin choose a production build from NODE_ENV, which the runner sets to "test".
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ configFile: HARNESS_CONFIG });
  } finally {
    if (runnerEnv === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = runnerEnv;
  }
}

beforeAll(async () => {
  await buildHarness();
  standin = await startStandin<Standin>(HARNESS_DIST);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await standin?.close();
});

beforeEach(() => {
  standin.hooks.reset({ seed: true });
});

const EMAILS = { admin: 'alice@example.test', manager: 'marc@example.test', contributor: 'camille@example.test' };

/** Opens the page signed in as `email`, showing `screen`, once its first reload has drawn. */
async function openScreen(screen: 'projects' | 'work', email: string, width = 1280): Promise<OpenedPage> {
  const opened = await openPage(
    browser,
    `${standin.url}/index.html?screen=${screen}&email=${encodeURIComponent(email)}`,
    {
      width,
    },
  );
  await opened.page.waitForSelector('main[data-reloads]', { timeout: 10_000 }).catch(async (error: unknown) => {
    throw new Error(
      `${String(error)}\npage: ${await opened.page.locator('body').innerText()}\n${JSON.stringify(opened.problems)}`,
    );
  });
  return opened;
}

/** The test page asks "/me" before signing in, which answers 401 the first time. */
function unexpectedConsole(errors: string[]): string[] {
  return errors.filter((error) => !/status of 401 .*\/api\/v1\/me:/.test(error) && !error.includes('/favicon.ico'));
}

function changes(method?: string): StandinRequest[] {
  return standin.hooks
    .requests()
    .filter((request) => request.method !== 'GET' && !request.path.endsWith('/auth/login'))
    .filter((request) => method === undefined || request.method === method);
}

async function notice(page: Page): Promise<string> {
  return (await page.locator('.notice').first().textContent()) ?? '';
}

describe('projects', () => {
  it('a contributor sees only the projects they are on, and no management control', async () => {
    const { page, problems } = await openScreen('projects', EMAILS.contributor);
    expect(await page.locator('article.project-card h2').allTextContents()).toEqual(['Refonte du site']);
    expect(await page.getByRole('button', { name: 'Nouveau projet' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: /^Modifier / }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Tâches' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Archivés' }).click();
    expect(await page.locator('.empty h3').textContent()).toBe('Aucun projet archivé');
    expect(await page.locator('.empty p').textContent()).toBe('Votre responsable vous affectera vos premiers projets.');
    expect(problems.pageErrors).toEqual([]);
    await page.close();
  });

  it('an administrator creates a project with members, archives a task and sees it archived on reopening', async () => {
    const { page, problems } = await openScreen('projects', EMAILS.admin);
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = page.getByRole('dialog', { name: 'Nouveau projet' });
    // The name field has the focus once the dialog is open.
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.name)).toBe('name');
    await dialog.getByLabel('Nom du projet').fill('Projet été');
    await dialog.getByLabel('Description').fill('Deux lignes\npour décrire');
    await dialog.getByRole('checkbox', { name: 'Camille Petit' }).check();
    await dialog.getByRole('checkbox', { name: 'Marc Dubois' }).check();
    await shoot(page, 'projects-form-1280');
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await notice(page)).toBe('Projet créé.');
    const [created] = changes('POST');
    expect(created.path).toBe('/api/v1/projects');
    expect(Object.keys(JSON.parse(created.body))).toEqual(['name', 'description', 'color', 'memberIds']);
    const body = JSON.parse(created.body) as { memberIds: string[]; color: string };
    expect(body.color).toBe('#087f75');
    expect(body.memberIds).toHaveLength(2);
    const card = page.locator('article.project-card', { hasText: 'Projet été' });
    expect(await card.locator('.avatar-group .quiet').textContent()).toBe('2 membre(s)');
    expect(await card.locator('.avatar').allTextContents()).toEqual(['CP', 'MD']);

    // A search in capitals with accents.
    await page.getByRole('searchbox', { name: 'Rechercher un projet' }).fill('ÉTÉ');
    expect(await page.locator('article.project-card h2').allTextContents()).toEqual(['Projet été']);
    await page.getByRole('searchbox', { name: 'Rechercher un projet' }).fill('');

    const site = page.locator('article.project-card', { hasText: 'Refonte du site' });
    await site.getByRole('button', { name: 'Tâches' }).click();
    const tasks = page.getByRole('dialog', { name: 'Tâches · Refonte du site' });
    await tasks.locator('.task-row', { hasText: 'Maquettes' }).getByRole('button', { name: 'Archiver' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await notice(page)).toBe('Tâche mise à jour.');
    expect(await site.locator('.project-meta').textContent()).toContain('1 tâche(s)');
    await site.getByRole('button', { name: 'Tâches' }).click();
    const row = page
      .getByRole('dialog', { name: 'Tâches · Refonte du site' })
      .locator('.task-row', { hasText: 'Maquettes' });
    expect(await row.locator('.badge').textContent()).toBe('Archivée');
    expect(await row.getByRole('button').textContent()).toBe('Réactiver');
    await shoot(page, 'projects-tasks-1280');
    expect(problems.pageErrors).toEqual([]);
    expect(unexpectedConsole(problems.consoleErrors)).toEqual([]);
    await page.close();
  });

  it('of two pages editing the same project, the second gets the server’s message and its data reloads', async () => {
    const first = await openScreen('projects', EMAILS.admin);
    const second = await openScreen('projects', EMAILS.admin);
    for (const { page } of [first, second]) {
      await page.getByRole('button', { name: 'Modifier Support client' }).click();
    }
    await first.page.getByLabel('Nom du projet').fill('Support niveau 1');
    await first.page.getByRole('button', { name: 'Enregistrer' }).click();
    await first.page.waitForSelector('dialog', { state: 'detached' });

    const reloads = Number(await second.page.locator('main').getAttribute('data-reloads'));
    await second.page.getByLabel('Nom du projet').fill('Support niveau 2');
    await second.page.getByRole('button', { name: 'Enregistrer' }).click();
    const refused = second.page.getByRole('dialog').locator('.notice.error');
    await refused.waitFor();
    expect(await refused.textContent()).toBe('Ce projet a changé. Actualisez.');
    // The dialog stays open with what was typed, and the cards show the first page's change.
    expect(await second.page.getByLabel('Nom du projet').inputValue()).toBe('Support niveau 2');
    await expect.poll(() => second.page.locator('main').getAttribute('data-reloads')).toBe(String(reloads + 1));
    expect(await second.page.locator('article.project-card h2').allTextContents()).toContain('Support niveau 1');
    await first.page.close();
    await second.page.close();
  });

  it('looks right at every width', async () => {
    standin.hooks.seed({
      projects: [
        {
          name: 'Une équipe nombreuse',
          color: '#6d28d9',
          memberIds: ['alice@example.test', 'marc@example.test', 'camille@example.test', 'x', 'y', 'z'],
        },
        { name: 'Ancien chantier', archived: true },
      ],
    });
    for (const width of [1500, 1200, 960, 740, 420]) {
      const { page } = await openScreen('projects', EMAILS.admin, width);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, `horizontal overflow at ${width}`).toBeLessThanOrEqual(0);
      await shoot(page, `projects-${width}`);
      await page.close();
    }
  });
});

describe('work', () => {
  const written = 'Première ligne <b>pas du gras</b>\n**pas du markdown**\n\n<script>alert(1)</script>';

  function seedThread(month: string) {
    return standin.hooks.seed({
      notes: [
        {
          memberEmail: EMAILS.admin,
          projectName: 'Refonte du site',
          workDate: `${month}-03`,
          text: written,
          source: 'assistant',
        },
        {
          memberEmail: EMAILS.admin,
          projectName: 'Support client',
          workDate: `${month}-04`,
          text: 'Partagée avec l’équipe',
          shared: true,
        },
      ],
      summaries: [{ memberEmail: EMAILS.admin, month, text: written, source: 'ai', entryIds: ['e1', 'e2'] }],
    });
  }

  async function currentMonth(page: Page): Promise<string> {
    return page.getByLabel('Mois').inputValue();
  }

  it('draws what an assistant or a provider wrote as text, keeping its line breaks', async () => {
    const { page, problems } = await openScreen('work', EMAILS.admin);
    seedThread(await currentMonth(page));
    await page.reload();
    await page.waitForSelector('.note-card');
    const drawn = await page.evaluate(() =>
      [...document.querySelectorAll('.prose')].map((paragraph) => ({
        text: paragraph.textContent,
        children: paragraph.children.length,
        whiteSpace: getComputedStyle(paragraph).whiteSpace,
        lines: Math.round(
          paragraph.getBoundingClientRect().height / parseFloat(getComputedStyle(paragraph).lineHeight),
        ),
      })),
    );
    const own = drawn.filter((paragraph) => paragraph.text === written);
    expect(own).toHaveLength(2);
    for (const paragraph of own) {
      expect(paragraph.children).toBe(0);
      expect(paragraph.whiteSpace).toBe('pre-wrap');
      expect(paragraph.lines).toBeGreaterThanOrEqual(4);
    }
    expect(await page.locator('.note-card .badge').allTextContents()).toEqual([
      'Proposée par un assistant',
      'Partagée',
    ]);
    expect(problems.pageErrors).toEqual([]);
    await page.close();
  });

  it('a slow AI draft: the member closes its dialog, opens a new note, and the draft arrives as a notice', async () => {
    standin.hooks.seed({
      providers: [
        { name: 'Ollama', model: 'llama3' },
        { name: 'Éteint', enabled: false },
      ],
    });
    const { page, problems } = await openScreen('work', EMAILS.admin);
    standin.hooks.clearRequests();
    standin.hooks.faults([{ method: 'POST', path: '/api/v1/summaries/generate', delayHeadMs: 3000 }]);

    await page.getByRole('button', { name: 'Préparer avec l’IA' }).click();
    const ai = page.getByRole('dialog', { name: 'Préparer un compte rendu avec l’IA' });
    expect(await ai.getByLabel('Destinataire IA').locator('option').allTextContents()).toEqual(['Ollama · llama3']);
    await ai.getByRole('checkbox').check();
    await ai.getByRole('button', { name: 'Préparer le brouillon' }).click();
    await ai.getByRole('button', { name: 'Rédaction en cours…' }).waitFor();
    expect(await ai.getByRole('button', { name: 'Rédaction en cours…' }).isDisabled()).toBe(true);
    await shoot(page, 'work-ai-busy-1280');
    await ai.getByRole('button', { name: 'Fermer pendant la rédaction' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });

    await page.getByRole('button', { name: 'Ajouter une note' }).click();
    const noteDialog = page.getByRole('dialog', { name: 'Nouvelle note de travail' });
    await noteDialog.getByLabel('Le travail effectué').fill('Écrit pendant la rédaction');

    await page.locator('.notice.success').waitFor({ timeout: 15_000 });
    expect(await notice(page)).toBe('Brouillon préparé. Relisez-le avant de le valider.');
    // The note being written is still there.
    expect(await noteDialog.getByLabel('Le travail effectué').inputValue()).toBe('Écrit pendant la rédaction');
    expect(changes('POST').filter((request) => request.path === '/api/v1/summaries/generate')).toHaveLength(1);
    const [asked] = changes('POST');
    expect(JSON.parse(asked.body)).toEqual({
      month: await currentMonth(page),
      providerId: expect.any(String),
      consent: true,
    });
    expect(asked.headers['idempotency-key']).toMatch(/^[0-9a-f-]{36}$/);

    await noteDialog.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await page.locator('.summary-card .micro').first().textContent()).toBe('Proposition IA');
    expect(await page.locator('.summary-card .badge').textContent()).toBe('Brouillon privé');
    expect(await page.locator('.note-card .prose').allTextContents()).toEqual(['Écrit pendant la rédaction']);
    expect(problems.pageErrors).toEqual([]);
    await page.close();
  });

  it('a draft whose answer came back lost is asked again with the same key and made once', async () => {
    standin.hooks.seed({ providers: [{ name: 'Ollama', model: 'llama3' }] });
    const { page } = await openScreen('work', EMAILS.admin);
    standin.hooks.clearRequests();
    // The server makes the draft, but the answer is cut off.
    standin.hooks.faults([{ method: 'POST', path: '/api/v1/summaries/generate', dropAfterBytes: 0, times: 1 }]);
    await page.getByRole('button', { name: 'Préparer avec l’IA' }).click();
    const ai = page.getByRole('dialog');
    await ai.getByRole('checkbox').check();
    await ai.getByRole('button', { name: 'Préparer le brouillon' }).click();
    await ai.locator('.notice.error').waitFor();
    await ai.getByRole('button', { name: 'Préparer le brouillon' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    const asked = changes('POST').filter((request) => request.path === '/api/v1/summaries/generate');
    expect(asked).toHaveLength(2);
    expect(asked[1].headers['idempotency-key']).toBe(asked[0].headers['idempotency-key']);
    expect(await page.locator('.summary-card').count()).toBe(1);
    await page.close();
  });

  it('writes, approves and deletes, month by month', async () => {
    const { page } = await openScreen('work', EMAILS.admin);
    const month = await currentMonth(page);
    await page.getByRole('button', { name: 'Rédiger' }).click();
    const write = page.getByRole('dialog', { name: 'Rédiger un compte rendu' });
    await write.getByLabel('Compte rendu').fill('Un mois\nbien rempli');
    await write.getByRole('button', { name: 'Créer le brouillon' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await notice(page)).toBe('Compte rendu enregistré.');

    await page.getByRole('button', { name: 'Relire et valider' }).click();
    const review = page.getByRole('dialog', { name: 'Relire le compte rendu' });
    await review.getByRole('checkbox').check();
    await review.getByRole('button', { name: 'Enregistrer mon choix' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await page.locator('.summary-card .badge').textContent()).toBe('Validé & partagé');
    const bodies = changes().map((request) => [request.method, request.path, JSON.parse(request.body)]);
    expect(bodies).toEqual([
      ['POST', '/api/v1/summaries', { text: 'Un mois\nbien rempli', month }],
      ['PATCH', expect.stringMatching(/^\/api\/v1\/summaries\//), { text: 'Un mois\nbien rempli', status: 'approved' }],
    ]);

    await page.getByRole('button', { name: 'Ajouter une note' }).click();
    const write2 = page.getByRole('dialog', { name: 'Nouvelle note de travail' });
    await write2.getByLabel('Le travail effectué').fill('À supprimer');
    await write2.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    await page.getByRole('button', { name: 'Supprimer cette note' }).click();
    await page.getByRole('dialog', { name: 'Supprimer une note' }).getByRole('button', { name: 'Supprimer' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await notice(page)).toBe('Note supprimée.');
    expect(await page.locator('.empty h3').textContent()).toBe('Le fil reste à écrire');

    // Another month shows nothing of this one.
    const [year, number] = month.split('-').map(Number);
    const previous = number === 1 ? `${year - 1}-12` : `${year}-${String(number - 1).padStart(2, '0')}`;
    await page.getByLabel('Mois').fill(previous);
    expect(await page.locator('.summary-card').count()).toBe(0);
    await page.close();
  });

  it('looks right at every width', async () => {
    standin.hooks.seed({ providers: [{ name: 'Ollama', model: 'llama3' }] });
    const probe = await openScreen('work', EMAILS.admin);
    const month = await currentMonth(probe.page);
    await probe.page.close();
    seedThread(month);
    standin.hooks.seed({
      notes: [
        {
          memberEmail: EMAILS.admin,
          projectName: 'Refonte du site',
          workDate: `${month}-05`,
          text: 'Maquettes livrées.',
        },
      ],
      summaries: [{ memberEmail: EMAILS.admin, month, text: 'Un mois calme.', status: 'approved' }],
    });
    for (const width of [1500, 1200, 960, 740, 420]) {
      const { page } = await openScreen('work', EMAILS.admin, width);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, `horizontal overflow at ${width}`).toBeLessThanOrEqual(0);
      await shoot(page, `work-${width}`);
      await page.close();
    }
  });
});
