// The projects and work pages of the built web client (web/dist, which needs
// a fresh `npx vite build`) in Chromium against the stand-in server, which
// serves the page beside its API on one origin: signed in through the sign-in
// screen, inside the real layout, with the application root's `act`, notices
// and dialog.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, shoot, signIn, watchApi, withStandinAndBrowser, type Standin } from './standin';

let standin: Standin;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

async function signedIn(email: string, page: 'Les projets' | 'Le fil du travail', width = 1280): Promise<Page> {
  // Each page signs in through the screen, with no session left from a page before.
  await browser.context.clearCookies();
  const tab = await openTab(browser, standin.url, width);
  await signIn(tab, email);
  await tab.locator('nav .nav-item', { hasText: page }).click();
  await tab.locator('.breadcrumb strong', { hasText: page }).waitFor();
  return tab;
}

const changes = (path: string) =>
  standin.hooks.requests().filter((request) => request.method !== 'GET' && request.path === path);

describe('projects in the application', () => {
  it('a contributor sees no management control', async () => {
    const page = await signedIn('camille@example.test', 'Les projets');
    await page.locator('article.project-card').first().waitFor();
    expect(await page.locator('article.project-card h2').allTextContents()).toEqual(['Refonte du site']);
    for (const name of ['Nouveau projet', 'Modifier Refonte du site', 'Tâches']) {
      expect(await page.getByRole('button', { name, exact: true }).count()).toBe(0);
    }
    await page.close();
  });

  it('an administrator creates a project with members, archives a task and sees it archived on reopening', async () => {
    const page = await signedIn('alice@example.test', 'Les projets');
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const form = page.getByRole('dialog', { name: 'Nouveau projet' });
    await form.getByLabel('Nom du projet').fill('Projet été');
    await form.getByRole('checkbox', { name: 'Marc Dubois' }).check();
    await form.getByRole('checkbox', { name: 'Alice Martin' }).check();
    await form.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await page.locator('.notice.success').textContent()).toContain('Projet créé.');
    const [created] = changes('/api/v1/projects');
    expect(JSON.parse(created.body)).toEqual({
      name: 'Projet été',
      description: '',
      color: '#087f75',
      memberIds: [expect.any(String), expect.any(String)],
    });
    const card = page.locator('article.project-card', { hasText: 'Projet été' });
    expect(await card.locator('.avatar').allTextContents()).toEqual(['MD', 'AM']);

    const site = page.locator('article.project-card', { hasText: 'Refonte du site' });
    await site.getByRole('button', { name: 'Tâches' }).click();
    const tasks = page.getByRole('dialog', { name: 'Tâches · Refonte du site' });
    await tasks.locator('.task-row', { hasText: 'Maquettes' }).getByRole('button', { name: 'Archiver' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await page.locator('.notice.success').textContent()).toContain('Tâche mise à jour.');
    await site.getByRole('button', { name: 'Tâches' }).click();
    const row = page
      .getByRole('dialog', { name: 'Tâches · Refonte du site' })
      .locator('.task-row', { hasText: 'Maquettes' });
    expect(await row.locator('.badge').textContent()).toBe('Archivée');
    expect(await row.getByRole('button').textContent()).toBe('Réactiver');
    await page.close();
  });

  it('of two pages editing one project, the second gets the server’s message and its data reloads', async () => {
    const first = await signedIn('alice@example.test', 'Les projets');
    // The second page of the same browser boots into the same session.
    const second = await browser.context.newPage();
    await second.goto(standin.url + '/');
    await second.locator('nav .nav-item', { hasText: 'Les projets' }).click();
    for (const page of [first, second]) {
      await page.getByRole('button', { name: 'Modifier Support client' }).click();
    }
    await first.getByLabel('Nom du projet').fill('Support niveau 1');
    await first.getByRole('button', { name: 'Enregistrer' }).click();
    await first.waitForSelector('dialog', { state: 'detached' });

    await second.getByLabel('Nom du projet').fill('Support niveau 2');
    await second.getByRole('button', { name: 'Enregistrer' }).click();
    const refused = second.getByRole('dialog').locator('.notice.error');
    await refused.waitFor();
    expect(await refused.textContent()).toContain('Ce projet a changé. Actualisez.');
    expect(await second.getByLabel('Nom du projet').inputValue()).toBe('Support niveau 2');
    await second.locator('article.project-card h2', { hasText: 'Support niveau 1' }).waitFor();
    await first.close();
    await second.close();
  });

  it('looks right in the layout at every width', async () => {
    for (const width of [1500, 1200, 960, 740, 420]) {
      const page = await signedIn('alice@example.test', 'Les projets', width);
      await page.locator('article.project-card').first().waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, `horizontal overflow at ${width}`).toBeLessThanOrEqual(0);
      await shoot(page, `app-projects-${width}`);
      await page.close();
    }
  });
});

describe('work in the application', () => {
  it('a slow AI draft arrives as a notice while the member writes a new note, asked once', async () => {
    standin.hooks.seed({ providers: [{ name: 'Ollama', model: 'llama3' }] });
    const page = await signedIn('alice@example.test', 'Le fil du travail');
    standin.hooks.clearRequests();
    standin.hooks.faults([{ method: 'POST', path: '/api/v1/summaries/generate', delayHeadMs: 3000 }]);
    await page.getByRole('button', { name: 'Préparer avec l’IA' }).click();
    const ai = page.getByRole('dialog', { name: 'Préparer un compte rendu avec l’IA' });
    await ai.getByRole('checkbox').check();
    await ai.getByRole('button', { name: 'Préparer le brouillon' }).click();
    await ai.getByRole('button', { name: 'Fermer pendant la rédaction' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    // The rest of the interface stays usable: no "Enregistrement…" while the provider writes.
    expect(await page.locator('.topbar-actions .micro').count()).toBe(0);

    await page.getByRole('button', { name: 'Ajouter une note' }).click();
    const note = page.getByRole('dialog', { name: 'Nouvelle note de travail' });
    await note.getByLabel('Le travail effectué').fill('Écrit pendant la rédaction');
    await page.locator('.page-content > .notice.success').waitFor({ timeout: 15_000 });
    expect(await page.locator('.page-content > .notice.success').textContent()).toContain(
      'Brouillon préparé. Relisez-le avant de le valider.',
    );
    expect(await note.getByLabel('Le travail effectué').inputValue()).toBe('Écrit pendant la rédaction');
    expect(changes('/api/v1/summaries/generate')).toHaveLength(1);
    await note.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await page.locator('.summary-card .micro').first().textContent()).toBe('Proposition IA');
    expect(await page.locator('.note-card .prose').allTextContents()).toEqual(['Écrit pendant la rédaction']);
    await page.close();
  });

  it('a dialog’s submit waits while its change runs, and a second click sends nothing more', async () => {
    const page = await signedIn('alice@example.test', 'Le fil du travail');
    standin.hooks.faults([{ method: 'POST', path: '/api/v1/notes', delayHeadMs: 1500 }]);
    await page.getByRole('button', { name: 'Ajouter une note' }).click();
    const note = page.getByRole('dialog', { name: 'Nouvelle note de travail' });
    await note.getByLabel('Le travail effectué').fill('Une seule fois');
    const submit = note.getByRole('button', { name: 'Enregistrer' });
    await submit.click();
    // The dialog was made before the change began; it still sees it run.
    await expect.poll(() => submit.isDisabled()).toBe(true);
    await submit.click({ force: true });
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(changes('/api/v1/notes')).toHaveLength(1);
    expect(await page.locator('.note-card .prose').allTextContents()).toEqual(['Une seule fois']);
    await page.close();
  });

  it('a new note is dated today in the workspace zone by the ticking clock', async () => {
    // 23:59:30 in Paris on 31 March: the member opens the page just before midnight.
    standin.hooks.clock({ now: Date.UTC(2026, 2, 31, 21, 59, 30) / 1000 });
    await browser.context.clearCookies();
    const page = await openTab(browser, standin.url);
    const api = watchApi(page);
    await signIn(page, 'alice@example.test');
    await page.locator('nav .nav-item', { hasText: 'Le fil du travail' }).click();
    expect(await page.getByLabel('Mois').inputValue()).toBe('2026-03');
    await api.settled();
    // The page's clock runs on: it is past midnight when the form opens,
    // although nothing has been reloaded since.
    await page.clock.install({ time: Date.now() });
    await page.clock.runFor(90_000);
    await page.getByRole('button', { name: 'Ajouter une note' }).click();
    expect(await page.getByRole('dialog').getByLabel('Date').inputValue()).toBe('2026-04-01');
    await page.close();
  });

  it('looks right in the layout at every width', async () => {
    standin.hooks.seed({
      providers: [{ name: 'Ollama', model: 'llama3' }],
    });
    const probe = await signedIn('alice@example.test', 'Le fil du travail');
    const month = await probe.getByLabel('Mois').inputValue();
    await probe.close();
    standin.hooks.seed({
      notes: [
        { memberEmail: 'alice@example.test', workDate: `${month}-03`, text: 'Ligne 1\nLigne 2', source: 'assistant' },
        { memberEmail: 'alice@example.test', workDate: `${month}-04`, text: 'Partagée', shared: true },
      ],
      summaries: [{ memberEmail: 'alice@example.test', month, text: 'Un mois calme.', status: 'approved' }],
    });
    for (const width of [1500, 1200, 960, 740, 420]) {
      const page = await signedIn('alice@example.test', 'Le fil du travail', width);
      await page.locator('.note-card').first().waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, `horizontal overflow at ${width}`).toBeLessThanOrEqual(0);
      await shoot(page, `app-work-${width}`);
      await page.close();
    }
  });
});
