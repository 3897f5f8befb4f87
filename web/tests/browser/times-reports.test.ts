// The times and reports pages of the built web client in Chromium, against
// the stand-in server serving the page beside its API: pages of entries, a
// manager looking at another member, an addition that survives a server
// failure, corrections and deletions reaching the audit, an export saved
// under the name the server suggests, and a shared note and an approved
// summary reaching the administrator's report and its CSV. Screenshots of
// both pages at the five widths of the style sheet go to build/screens/ for a
// person to look at.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, signIn, withStandinAndBrowser, type Standin } from './standin';

interface StoredEntry {
  id: string;
  memberId: string;
  state: string;
  seconds: number;
  description: string;
}

const ALICE = { id: '0f5c2d3e-0000-4000-8000-0000000000a1', email: 'alice@example.test' };
const MARC = { email: 'marc@example.test' };
const MARC_ID = '0f5c2d3e-0000-4000-8000-0000000000a2';
// 20 March 2025, 10:00 UTC: the month on every page is March 2025.
const NOW = Date.UTC(2025, 2, 20, 10) / 1000;
const HOUR = 3600;
const SHOTS = fileURLToPath(new URL('../../../build/screens/', import.meta.url));

let standin: Standin<{ entries: StoredEntry[]; audit: { action: string; detail: string }[] }>;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

beforeEach(() => {
  standin.hooks.clock(NOW);
});

/** `count` finished hour-long entries of Alice's in March, one a day backwards from the 19th at 08:00 UTC. */
function seedEntries(count: number, fields: object = {}): void {
  standin.hooks.seed({
    entries: Array.from({ length: count }, (_, index) => {
      const startedAt = NOW - 26 * HOUR - (index % 18) * 24 * HOUR - Math.floor(index / 18) * HOUR;
      return {
        memberId: ALICE.id,
        projectName: 'Refonte du site',
        description: `Entrée ${index + 1}`,
        segments: [{ startedAt, endedAt: startedAt + HOUR }],
        ...fields,
      };
    }),
  });
}

async function signedIn(email: string, width = 1280): Promise<Page> {
  const page = await openTab(browser, standin.url, width);
  await signIn(page, email);
  return page;
}

async function goTo(page: Page, name: string, heading: string): Promise<void> {
  await page.locator('nav[aria-label="Navigation principale"]').getByRole('button', { name }).click();
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

const requests = (method: string, path: string) =>
  standin.hooks.requests().filter((request) => request.method === method && request.path.split('?')[0] === path);

const rows = (page: Page) => page.locator('.time-table tbody tr');

describe('the times page', () => {
  it('shows 51 entries in two pages', async () => {
    seedEntries(51);
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await expect.poll(() => rows(page).count()).toBe(50);
    await page.getByText('1–50 sur 51').waitFor();
    await page.getByText('51 entrée(s) · Europe/Paris').waitFor();
    await page.getByRole('button', { name: 'Suivant' }).click();
    await page.getByText('51–51 sur 51').waitFor();
    await expect.poll(() => rows(page).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Suivant' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Précédent' }).click();
    await page.getByText('1–50 sur 51').waitFor();
    expect(requests('GET', '/api/v1/time-entries').map((request) => request.path)).toContain(
      '/api/v1/time-entries?month=2025-03&memberId=me&offset=50',
    );
    await page.close();
  });

  it('lets a manager look at another member’s times', async () => {
    seedEntries(3);
    const page = await signedIn(MARC.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await page.getByText('Pas encore de temps pour ce mois').waitFor();
    await page.getByLabel('Membre').selectOption({ label: 'Alice Martin' });
    await expect.poll(() => rows(page).count()).toBe(3);
    await page.getByRole('columnheader', { name: 'Membre' }).waitFor();
    expect(await rows(page).first().locator('td').nth(1).textContent()).toBe('Alice Martin');
    // A manager reads, and may correct, but the page asked for Alice by id
    // (the application root's own reloads of the manager's month may follow).
    expect(requests('GET', '/api/v1/time-entries').map((request) => request.path)).toContain(
      `/api/v1/time-entries?month=2025-03&memberId=${ALICE.id}&offset=0`,
    );
    await page.close();
  });

  it('adds "1h30" once, with the same key, after a server failure and a resubmission', async () => {
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await page.getByRole('button', { name: 'Ajouter un temps' }).click();
    const dialog = page.getByRole('dialog', { name: 'Ajouter un temps' });
    await dialog.getByLabel('Durée', { exact: false }).last().fill('1h30');
    await dialog.getByLabel('Description du travail').fill('Maquettes de la page d’accueil');
    standin.hooks.faults([{ method: 'POST', path: '/api/v1/time-entries', times: 1, status: 500 }]);
    await dialog.getByRole('button', { name: 'Ajouter ce temps' }).click();
    await dialog.getByText('Erreur simulée du serveur.').waitFor();
    await dialog.getByRole('button', { name: 'Ajouter ce temps' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('Temps ajouté.').waitFor();
    await expect.poll(() => rows(page).count()).toBe(1);
    expect(await rows(page).first().textContent()).toContain('01:30:00');

    const posts = requests('POST', '/api/v1/time-entries');
    expect(posts).toHaveLength(2);
    expect(posts[0].headers['idempotency-key']).toBe(posts[1].headers['idempotency-key']);
    expect(JSON.parse(posts[1].body)).toMatchObject({ duration: '1h30', workDate: '2025-03-20', kind: 'duration' });
    expect(standin.hooks.store.entries.filter((entry) => entry.state !== 'deleted')).toHaveLength(1);
    await page.close();
  });

  it('sends a correction and a deletion with their reasons to the audit', async () => {
    seedEntries(2);
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await expect.poll(() => rows(page).count()).toBe(2);

    await rows(page).first().getByRole('button', { name: 'Corriger Refonte du site' }).click();
    let dialog = page.getByRole('dialog', { name: 'Corriger ce temps' });
    await dialog.getByLabel('Description du travail').fill('Maquettes revues');
    await dialog.getByLabel('Motif de la correction').fill('Description trop vague');
    await dialog.getByRole('button', { name: 'Enregistrer la correction' }).click();
    await page.getByText('Correction enregistrée.').waitFor();
    await page.getByText('Maquettes revues').waitFor();

    await rows(page).nth(1).getByRole('button', { name: 'Supprimer le temps Refonte du site' }).click();
    dialog = page.getByRole('dialog', { name: 'Supprimer ce temps' });
    await dialog.getByText('Retirer les 01:00:00 de « Refonte du site » des rapports ?', { exact: false }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('reason');
    await dialog.getByLabel('Motif').fill('Saisi deux fois');
    await dialog.getByRole('button', { name: 'Supprimer ce temps' }).click();
    await page.getByText('Temps supprimé des rapports.').waitFor();
    await expect.poll(() => rows(page).count()).toBe(1);

    const audit = standin.hooks.store.audit.map((event) => [event.action, JSON.parse(event.detail).reason]);
    expect(audit.slice(0, 2)).toEqual([
      ['time.delete', 'Saisi deux fois'],
      ['time.description', 'Description trop vague'],
    ]);
    await page.close();
  });
});

describe('a running timer in the times table', () => {
  // Half an hour closed, then 1 h 25 running at the server's clock: 01:55.
  function seedRunningTimer(memberId: string): void {
    standin.hooks.seed({
      entries: [
        {
          memberId,
          projectName: 'Refonte du site',
          kind: 'timer',
          state: 'running',
          description: 'Maquettes de la page d’accueil',
          segments: [
            { startedAt: NOW - 2 * HOUR, endedAt: NOW - 1.5 * HOUR },
            { startedAt: NOW - 85 * 60, endedAt: null },
          ],
        },
      ],
    });
  }

  const duration = (page: Page) => rows(page).first().locator('.duration');

  /** The table reads the running time, as the timer bar does, and ticks. */
  async function showsTrueDuration(page: Page): Promise<void> {
    await expect.poll(() => duration(page).textContent()).toMatch(/^01:55:\d\d$/);
    const first = await duration(page).textContent();
    // The stand-in's clock stands still, so each answer that arrives sets
    // the page's clock back to it: the next second may take a moment.
    await expect.poll(() => duration(page).textContent(), { timeout: 5000 }).not.toBe(first);
    expect(await rows(page).first().locator('.badge').textContent()).toBe('En cours');
  }

  it('shows the member’s own timer at its elapsed time, like the timer bar', async () => {
    seedRunningTimer(ALICE.id);
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await showsTrueDuration(page);
    expect(await page.locator('.persistent-timer strong').textContent()).toMatch(/^01:55:\d\d$/);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: `${SHOTS}times-running-1280.png` });
    await page.setViewportSize({ width: 420, height: 900 });
    await page.screenshot({ path: `${SHOTS}times-running-420.png` });
    await page.close();
  });

  it('shows another member’s running timer to a manager at its elapsed time', async () => {
    seedRunningTimer(ALICE.id);
    const page = await signedIn(MARC.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await page.getByLabel('Membre').selectOption({ label: 'Alice Martin' });
    await showsTrueDuration(page);
    await page.close();
  });
});

describe('the times page after a change', () => {
  it('goes back to page 1 once the only entry of page 2 is deleted', async () => {
    seedEntries(51);
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await page.getByText('1–50 sur 51').waitFor();
    await page.getByRole('button', { name: 'Suivant' }).click();
    await page.getByText('51–51 sur 51').waitFor();
    // Notes whether the empty month is ever drawn from now on.
    await page.evaluate(() => {
      const seen = () => document.body.textContent?.includes('Pas encore de temps pour ce mois') ?? false;
      const flags = window as unknown as { emptyShown: boolean };
      flags.emptyShown = seen();
      new MutationObserver(() => {
        flags.emptyShown ||= seen();
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });

    await rows(page).first().getByRole('button', { name: 'Supprimer le temps Refonte du site' }).click();
    const dialog = page.getByRole('dialog', { name: 'Supprimer ce temps' });
    await dialog.getByLabel('Motif').fill('Saisi deux fois');
    await dialog.getByRole('button', { name: 'Supprimer ce temps' }).click();
    await page.getByText('Temps supprimé des rapports.').waitFor();

    await page.getByText('50 entrée(s) · Europe/Paris').waitFor();
    // Read in one go: a later reload of the root (the deletion asks for one,
    // its live event may ask again) puts the loading text in the table's
    // place for a moment.
    const drawn = () =>
      page.evaluate(() => {
        const rows = [...document.querySelectorAll('.time-table tbody tr')];
        return {
          rows: rows.length,
          firstRowButtons: rows[0]?.querySelectorAll('button').length ?? 0,
          pagination: document.querySelectorAll('.pagination').length,
        };
      });
    await expect.poll(drawn).toEqual({ rows: 50, firstRowButtons: 2, pagination: 0 });
    expect(await page.getByRole('button', { name: 'Précédent' }).count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { emptyShown: boolean }).emptyShown)).toBe(false);
    // The times page's own loads (the application root reloads the month too):
    // page 2 once more after the deletion, each time it was asked for, then
    // page 1 only.
    const loads = requests('GET', '/api/v1/time-entries')
      .map((request) => request.path)
      .filter((path) => path.includes('offset='));
    const afterLastPageTwo = loads.slice(
      loads.lastIndexOf('/api/v1/time-entries?month=2025-03&memberId=me&offset=50') + 1,
    );
    expect(afterLastPageTwo.length).toBeGreaterThan(0);
    expect(new Set(afterLastPageTwo)).toEqual(new Set(['/api/v1/time-entries?month=2025-03&memberId=me&offset=0']));
    await page.close();
  });

  it('stores a July time of several segments, corrected in December, with July’s offset', async () => {
    // 15 December 2025: Paris is at +01:00, while the July time was at +02:00.
    standin.hooks.clock(Date.UTC(2025, 11, 15, 10) / 1000);
    const july = (hour: number, minute = 0) => Date.UTC(2025, 6, 10, hour, minute) / 1000;
    standin.hooks.seed({
      entries: [
        {
          memberId: ALICE.id,
          projectName: 'Refonte du site',
          kind: 'timer',
          description: 'Recette',
          segments: [
            { startedAt: july(7), endedAt: july(7, 30) },
            { startedAt: july(9), endedAt: july(9, 30) },
          ],
        },
      ],
    });
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les temps', 'Les temps.');
    await page.getByLabel('Mois').fill('2025-07');
    await expect.poll(() => rows(page).count()).toBe(1);
    await rows(page).first().getByRole('button', { name: 'Corriger Refonte du site' }).click();
    const dialog = page.getByRole('dialog', { name: 'Corriger ce temps' });
    await dialog.getByRole('button', { name: 'Début et fin' }).click();
    // Paris clock times of that July morning, typed in.
    await dialog.getByLabel('Début').fill('2025-07-10T09:00');
    await dialog.getByLabel('Fin').fill('2025-07-10T10:00');
    expect(await dialog.getByLabel('Décalage UTC de ces horaires').inputValue()).toBe('+02:00');
    await dialog.getByLabel('Motif de la correction').fill('Une seule séance');
    await dialog.getByRole('button', { name: 'Enregistrer la correction' }).click();
    await page.getByText('Correction enregistrée.').waitFor();
    const stored = standin.hooks.store.entries.find((entry) => entry.description === 'Recette') as unknown as {
      segments: { startedAt: number; endedAt: number }[];
    };
    expect(stored.segments).toEqual([{ startedAt: july(7), endedAt: july(8) }]);
    await page.close();
  });
});

describe('the reports page', () => {
  it('saves an export under the name the server suggests', async () => {
    seedEntries(4);
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les rapports', 'Les rapports.');
    await page.locator('.stat-card strong').first().getByText('4h 00').waitFor();
    const saved = page.waitForEvent('download');
    await page.getByRole('button', { name: 'CSV' }).click();
    const download = await saved;
    expect(download.suggestedFilename()).toBe('corvalen-2025-03.csv');
    await page.getByText('Téléchargement préparé.').waitFor();
    const export_ = requests('POST', '/api/v1/exports')[0];
    expect(JSON.parse(export_.body)).toEqual({ month: '2025-03', format: 'csv', language: 'fr' });
    await page.close();
  });

  it('narrows an administrator’s report to the members ticked', async () => {
    seedEntries(2);
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les rapports', 'Les rapports.');
    await page.locator('.member-filter > summary').click();
    await page.locator('.member-filter-menu').getByLabel('Marc Dubois').check();
    await page.locator('.member-filter > summary').getByText('1 membre(s) sélectionné(s)').waitFor();
    await page.getByText('Le mois est encore ouvert').waitFor();
    await page.locator('.member-filter-menu').getByRole('button', { name: 'Toute l’équipe' }).click();
    await expect.poll(() => rows(page).count()).toBe(2);
    await page.close();
  });
  it('shows a shared note and an approved summary to the administrator, on the page and in the CSV', async () => {
    const CAMILLE = { id: '0f5c2d3e-0000-4000-8000-0000000000a3', email: 'camille@example.test' };
    const startedAt = NOW - 26 * HOUR;
    standin.hooks.seed({
      entries: [CAMILLE.id, MARC_ID].map((memberId) => ({
        memberId,
        projectName: 'Refonte du site',
        description: 'Maquettes',
        segments: [{ startedAt, endedAt: startedAt + HOUR }],
      })),
      // Neither a private note nor a draft reaches the team's report.
      notes: [
        { memberId: MARC_ID, projectName: 'Refonte du site', workDate: '2025-03-18', text: 'Note privée de Marc' },
      ],
      summaries: [{ memberId: MARC_ID, month: '2025-03', text: 'Brouillon de Marc', status: 'draft' }],
    });

    // Camille writes and shares through the work page, as a member would.
    const camille = await signedIn(CAMILLE.email);
    await goTo(camille, 'Le fil du travail', 'Le fil du travail');
    await camille.getByRole('button', { name: 'Ajouter une note' }).click();
    let dialog = camille.getByRole('dialog', { name: 'Nouvelle note de travail' });
    await dialog.getByLabel('Projet').selectOption({ label: 'Refonte du site' });
    await dialog.getByLabel('Le travail effectué').fill('Maquettes livrées;\nrelues avec "Marc"');
    await dialog.getByLabel('Partager cette note dans les rapports de l’équipe').check();
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await dialog.waitFor({ state: 'detached' });
    await camille.getByRole('button', { name: 'Rédiger' }).click();
    dialog = camille.getByRole('dialog', { name: 'Rédiger un compte rendu' });
    await dialog.getByLabel('Compte rendu').fill('Un mois de maquettes.');
    await dialog.getByRole('button', { name: 'Créer le brouillon' }).click();
    await dialog.waitFor({ state: 'detached' });
    await camille.getByRole('button', { name: 'Relire et valider' }).click();
    dialog = camille.getByRole('dialog', { name: 'Relire le compte rendu' });
    await dialog.getByLabel('J’ai relu ce texte et je le valide pour les rapports').check();
    await dialog.getByRole('button', { name: 'Enregistrer mon choix' }).click();
    await dialog.waitFor({ state: 'detached' });
    await camille.getByText('Validé & partagé').waitFor();
    await camille.close();

    await browser.context.clearCookies();
    const page = await signedIn(ALICE.email);
    await goTo(page, 'Les rapports', 'Les rapports.');
    const shared = page.locator('.report-notes > article');
    await expect.poll(() => shared.count()).toBe(2);
    expect(await shared.nth(0).textContent()).toContain('Camille Petit · COMPTE RENDU VALIDÉ');
    expect(await shared.nth(0).locator('.prose').textContent()).toBe('Un mois de maquettes.');
    expect(await shared.nth(1).textContent()).toContain('Camille Petit');
    // The note keeps its line break on the page.
    expect(await shared.nth(1).locator('.prose').innerText()).toBe('Maquettes livrées;\nrelues avec "Marc"');
    expect(await page.locator('.report-notes').textContent()).not.toMatch(/Note privée|Brouillon de Marc/);

    const saved = page.waitForEvent('download');
    await page.getByRole('button', { name: 'CSV' }).click();
    const path = join(mkdtempSync(join(tmpdir(), 'report-csv-')), 'corvalen-2025-03.csv');
    await (await saved).saveAs(path);
    // Read back by Python's own CSV reader, as a spreadsheet would read it.
    const read = spawnSync(
      'python3',
      [
        '-c',
        'import csv, json, sys; print(json.dumps(list(csv.DictReader(open(sys.argv[1], encoding="utf-8-sig", newline=""), delimiter=";"))))',
        path,
      ],
      { encoding: 'utf8' },
    );
    expect(read.stderr).toBe('');
    const byMember = Object.fromEntries(
      (JSON.parse(read.stdout) as Record<string, string>[]).map((row) => [
        row.member,
        [row.approved_summaries, row.shared_notes],
      ]),
    );
    expect(byMember).toEqual({
      'Camille Petit': ['Un mois de maquettes.', 'Maquettes livrées;\nrelues avec "Marc"'],
      'Marc Dubois': ['', ''],
    });
    await page.close();
  });
});

describe('how the pages look', () => {
  const WIDTHS = [1500, 1200, 960, 740, 420];

  it('fits the times and reports pages at every width, without a page-wide scroll', async () => {
    mkdirSync(SHOTS, { recursive: true });
    seedEntries(60);
    standin.hooks.seed({
      entries: [
        {
          memberEmail: MARC.email,
          projectName: 'Support client',
          workDate: '2025-03-18',
          seconds: 2 * HOUR + 900,
          description: 'Tickets du lundi',
        },
      ],
      notes: [
        {
          memberEmail: ALICE.email,
          projectName: 'Refonte du site',
          workDate: '2025-03-12',
          text: 'Maquettes validées par le client.',
          shared: true,
        },
      ],
      summaries: [
        {
          memberEmail: ALICE.email,
          month: '2025-03',
          text: 'Un mois consacré à la refonte du site.',
          status: 'approved',
        },
      ],
    });
    const page = await signedIn(ALICE.email, WIDTHS[0]);
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: 1000 });
      await goTo(page, 'Les temps', 'Les temps.');
      await expect.poll(() => rows(page).count()).toBe(50);
      await page.screenshot({ path: `${SHOTS}times-${width}.png` });
      await page.locator('.pagination').scrollIntoViewIfNeeded();
      await page.screenshot({ path: `${SHOTS}times-end-${width}.png` });
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);

      await page.getByRole('button', { name: 'Ajouter un temps' }).first().click();
      await page.getByRole('dialog').getByRole('button', { name: 'Début et fin' }).click();
      await page.screenshot({ path: `${SHOTS}times-add-${width}.png` });
      await page.getByRole('dialog').getByRole('button', { name: 'Annuler' }).click();

      await rows(page).first().getByRole('button', { name: 'Corriger Refonte du site' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Début et fin' }).click();
      await page.screenshot({ path: `${SHOTS}times-correct-${width}.png` });
      await page.getByRole('dialog').getByRole('button', { name: 'Annuler' }).click();

      await goTo(page, 'Les rapports', 'Les rapports.');
      await page.locator('.stat-card').first().waitFor();
      await page.locator('.member-filter > summary').click();
      await page.screenshot({ path: `${SHOTS}reports-${width}.png` });
      await page.locator('.member-filter > summary').click();
      await page.locator('.report-notes').scrollIntoViewIfNeeded();
      await page.screenshot({ path: `${SHOTS}reports-middle-${width}.png` });
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
    }
    await page.close();
  });
});
