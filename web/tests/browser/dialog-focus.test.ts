// Every form dialog of the built web client, in Chromium against the stand-in
// server: once open, its first field holds the focus, so what the member
// types goes there and Enter submits the form instead of pressing "Fermer".

import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, shoot, signIn, withStandinAndBrowser, type Standin } from './standin';

let standin: Standin;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

const now = () => Math.floor(Date.now() / 1000);

interface Case {
  dialog: string;
  page: string;
  seed?: () => object;
  opener: (page: Page) => Locator;
  field: string;
}

const cases: Case[] = [
  {
    dialog: 'a new member',
    page: 'L’équipe',
    opener: (page) => page.getByRole('button', { name: 'Ajouter un membre' }),
    field: 'Nom',
  },
  {
    dialog: 'a password reset',
    page: 'L’équipe',
    opener: (page) => page.locator('tr', { hasText: 'Marc Dubois' }).getByRole('button', { name: 'Mot de passe' }),
    field: 'Nouveau mot de passe',
  },
  {
    dialog: 'an administrator’s stop of a forgotten timer',
    page: 'L’équipe',
    seed: () => ({
      entries: [
        {
          memberEmail: 'camille@example.test',
          kind: 'timer',
          state: 'running',
          segments: [{ startedAt: now() - 600 }],
        },
      ],
    }),
    opener: (page) => page.getByRole('button', { name: 'Résoudre le chronomètre de Camille Petit' }),
    field: 'Motif de l’intervention',
  },
  {
    dialog: 'a new assistant access',
    page: 'Les connexions',
    opener: (page) => page.getByRole('button', { name: 'Créer un accès' }),
    field: 'Nom de l’accès',
  },
  {
    dialog: 'a new AI provider',
    page: 'Les connexions',
    opener: (page) => page.getByRole('button', { name: 'Ajouter', exact: true }),
    field: 'Nom du fournisseur',
  },
  {
    dialog: 'a deletion',
    page: 'Les temps',
    seed: () => ({
      entries: [
        {
          memberEmail: 'alice@example.test',
          projectName: 'Refonte du site',
          segments: [{ startedAt: now() - 120, endedAt: now() - 60 }],
        },
      ],
    }),
    opener: (page) => page.getByRole('button', { name: 'Supprimer le temps Refonte du site' }),
    field: 'Motif',
  },
  {
    dialog: 'a new project',
    page: 'Les projets',
    opener: (page) => page.getByRole('button', { name: 'Nouveau projet' }),
    field: 'Nom du projet',
  },
  {
    dialog: 'a new note',
    page: 'Le fil du travail',
    opener: (page) => page.getByRole('button', { name: 'Ajouter une note' }),
    field: 'Le travail effectué',
  },
  {
    dialog: 'a summary written by hand',
    page: 'Le fil du travail',
    opener: (page) => page.getByRole('button', { name: 'Rédiger' }),
    field: 'Compte rendu',
  },
];

describe('the focus when a dialog opens', () => {
  it.each(cases)('goes to $field in $dialog', async ({ page: name, seed, opener, field }) => {
    if (seed) standin.hooks.seed(seed());
    const page = await openTab(browser, standin.url);
    await signIn(page, 'alice@example.test');
    await page.locator('nav .nav-item', { hasText: name }).click();
    await page.locator('.breadcrumb strong', { hasText: name }).waitFor();
    await opener(page).click();
    const input = page.getByRole('dialog').getByLabel(field, { exact: true });
    await input.waitFor();
    await expect.poll(() => input.evaluate((element) => element === document.activeElement)).toBe(true);
    await page.keyboard.type('Abc');
    expect(await input.inputValue()).toBe('Abc');
    await shoot(page, `dialog-focus-${field.replace(/\W+/g, '-')}`);
    await page.close();
  });
});
