// The members, integrations and settings pages in Chromium, through the real
// application against the stand-in server (which serves the built page beside
// its API): what administrators change, what other roles cannot, the
// assistant token shown once, and the settings that end a session.

import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { type BrowserSession } from './support';
import { openTab, PASSWORD, signIn, withStandinAndBrowser, type Standin } from './standin';

const ALICE = 'alice@example.test';
const MARC = 'marc@example.test';
const CAMILLE = 'camille@example.test';

let standin: Standin<{
  mcpTokens: Array<{ id: string; name: string; tokenHash: string }>;
  members: Array<{ id: string; email: string; enabled: boolean }>;
  audit: Array<{ action: string }>;
}>;
let browser: BrowserSession;

withStandinAndBrowser<typeof standin>((started, chromium) => {
  standin = started;
  browser = chromium;
});

const open = (width = 1280): Promise<Page> => openTab(browser, standin.url, width);

async function goTo(page: Page, name: string): Promise<void> {
  await page.locator('nav .nav-item', { hasText: name }).click();
  await page.locator('.breadcrumb strong', { hasText: name }).waitFor();
}

/** Signs a member in from outside the browser, as the desktop does; answers the bearer token. */
async function nativeSignIn(email: string, password = PASSWORD): Promise<string> {
  const response = await fetch(`${standin.url}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, native: true }),
  });
  expect(response.status).toBe(200);
  return ((await response.json()) as { token: string }).token;
}

async function asMember(token: string, path: string, method = 'GET', body?: unknown): Promise<Response> {
  return fetch(`${standin.url}/api/v1${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

const dialog = (page: Page) => page.locator('dialog[open]');

/**
 * Waits until no change runs. A refusal's notice shows before the reload that
 * follows a 409, and a click while that reload runs is ignored by design.
 */
const idle = (page: Page) =>
  page.locator('.topbar-actions .micro', { hasText: 'Enregistrement…' }).waitFor({ state: 'detached' });
const notice = (page: Page) => page.locator('.notice.success, .notice.error').first();
const sentBodies = (method: string, path: string) =>
  standin.hooks
    .requests()
    .filter((request) => request.method === method && request.path.split('?')[0] === path)
    .map((request) => JSON.parse(request.body) as Record<string, unknown>);

describe('members and roles', () => {
  it('lets an administrator create, disable and reset members, and stop a forgotten timer', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await goTo(page, 'L’équipe');
    const heading = page.locator('.section-heading h2');
    expect(await heading.textContent()).toBe('3 membre(s) actif(s)');
    expect(await page.locator('tr', { hasText: 'Alice Martin' }).textContent()).toContain('· vous');

    // A duplicate address: the refusal shows inside the dialog, the values stay.
    await page.getByRole('button', { name: 'Ajouter un membre' }).click();
    await dialog(page).getByLabel('Nom').fill('Inès Roy');
    await dialog(page).getByLabel('Adresse e-mail').fill(MARC);
    await dialog(page)
      .getByLabel(/^Mot de passe initial/)
      .fill('un mot de passe long');
    await dialog(page).getByRole('button', { name: 'Enregistrer' }).click();
    await dialog(page).locator('.notice.error', { hasText: 'Cette adresse est déjà utilisée.' }).waitFor();
    expect(await dialog(page).getByLabel('Nom').inputValue()).toBe('Inès Roy');
    await idle(page);
    await dialog(page).getByLabel('Adresse e-mail').fill('ines@example.test');
    await dialog(page).getByRole('button', { name: 'Enregistrer' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.locator('tr', { hasText: 'Inès Roy' }).waitFor();
    expect(await heading.textContent()).toBe('4 membre(s) actif(s)');
    expect(sentBodies('POST', '/api/v1/members').at(-1)).toEqual({
      name: 'Inès Roy',
      email: 'ines@example.test',
      role: 'contributor',
      password: 'un mot de passe long',
    });

    // Disabling: the count drops, the row stays with "Désactivé".
    await page.locator('tr', { hasText: 'Inès Roy' }).getByRole('button', { name: 'Modifier' }).click();
    await dialog(page).getByLabel('Compte actif').uncheck();
    await dialog(page).getByRole('button', { name: 'Enregistrer' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.locator('tr', { hasText: 'Inès Roy' }).getByText('Désactivé').waitFor();
    expect(await heading.textContent()).toBe('3 membre(s) actif(s)');

    // A new password ends that member's sessions.
    const marcToken = await nativeSignIn(MARC);
    expect((await asMember(marcToken, '/me')).status).toBe(200);
    await page.locator('tr', { hasText: 'Marc Dubois' }).getByRole('button', { name: 'Mot de passe' }).click();
    await dialog(page).getByLabel('Nouveau mot de passe').fill('le nouveau de Marc');
    await dialog(page).getByRole('button', { name: 'Remplacer le mot de passe' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await notice(page).textContent()).toContain(
      'Mot de passe remplacé. Les connexions précédentes sont révoquées.',
    );
    expect((await asMember(marcToken, '/me')).status).toBe(401);
    await nativeSignIn(MARC, 'le nouveau de Marc');

    // No timer: a notice and no dialog.
    await page.getByRole('button', { name: 'Résoudre le chronomètre de Camille Petit' }).click();
    await page.locator('.notice.error', { hasText: 'Ce membre n’a aucun chronomètre actif.' }).waitFor();
    await idle(page);
    expect(await dialog(page).count()).toBe(0);

    // A running timer, stopped with a reason; the audit log shows the intervention.
    const camille = await nativeSignIn(CAMILLE);
    const projects = (await (await asMember(camille, '/projects')).json()) as { id: string }[];
    expect((await asMember(camille, '/timer/start', 'POST', { projectId: projects[0].id })).status).toBe(200);
    await page.getByRole('button', { name: 'Résoudre le chronomètre de Camille Petit' }).click();
    await dialog(page).getByText('Refonte du site').waitFor();
    await dialog(page).getByLabel('Motif de l’intervention').fill('Oubli en fin de journée');
    await dialog(page).getByRole('button', { name: 'Finaliser ce chronomètre' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await notice(page).textContent()).toContain('Chronomètre finalisé au nom de l’administrateur.');
    const [stop] = sentBodies(
      'POST',
      `/api/v1/members/${standin.hooks.store.members.find((m) => m.email === CAMILLE)!.id}/timer/stop`,
    );
    expect(stop).toEqual({ version: expect.any(Number), reason: 'Oubli en fin de journée' });
    await goTo(page, 'Paramètres');
    await page.locator('td', { hasText: 'Intervention administrateur' }).waitFor();
    await page.close();
  });

  it('shows a manager the list only, and the server refuses a request forced past the page', async () => {
    const page = await open();
    await signIn(page, MARC);
    await goTo(page, 'L’équipe');
    await page.locator('tr', { hasText: 'Camille Petit' }).waitFor();
    expect(await page.getByRole('button', { name: 'Ajouter un membre' }).count()).toBe(0);
    expect(await page.getByRole('columnheader', { name: 'Gestion' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Modifier' }).count()).toBe(0);
    const status = await page.evaluate(async () => {
      const me = (await (await fetch('/api/v1/me')).json()) as { csrf: string };
      const response = await fetch('/api/v1/members', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': me.csrf },
        body: JSON.stringify({ name: 'Intrus', email: 'intrus@example.test', role: 'admin', password: 'x'.repeat(12) }),
      });
      return response.status;
    });
    expect(status).toBe(403);
    expect(standin.hooks.store.members.some((member) => member.email === 'intrus@example.test')).toBe(false);
    // The settings page of a manager: no workspace form, no export, no audit request.
    standin.hooks.clearRequests();
    await goTo(page, 'Paramètres');
    await page.getByText('Fuseau : Europe/Paris').waitFor();
    expect(await page.getByText('Journal de gestion').count()).toBe(0);
    expect(await page.getByText('Emporter vos données').count()).toBe(0);
    expect(standin.hooks.requests().filter((request) => request.path === '/api/v1/audit')).toEqual([]);
    await page.close();
  });
});

describe('assistant access and AI providers', () => {
  it('shows a new token once, across the reload after it, and keeps it nowhere; then revokes it', async () => {
    const page = await open();
    await signIn(page, CAMILLE);
    await goTo(page, 'Les connexions');
    await page.getByText('Vous n’avez encore accordé aucun accès à un assistant.').waitFor();
    await page.getByRole('button', { name: 'Créer un accès' }).click();
    await dialog(page).getByLabel('Nom de l’accès').fill('Codex portable');
    await dialog(page).getByLabel('Lire mes projets').uncheck();
    await dialog(page).getByLabel('Démarrer, mettre en pause et arrêter mon temps').check();
    await dialog(page).getByLabel('Lire mes projets').check();
    await dialog(page).getByRole('button', { name: 'Créer l’accès' }).click();

    // The list behind the dialog shows the new row once the reload is done…
    await page.locator('.integration-row', { hasText: 'Codex portable' }).waitFor();
    // …and the form still shows the token, selected on focus.
    const field = dialog(page).getByLabel('Jeton MCP personnel');
    const token = await field.inputValue();
    expect(token).toMatch(/^cvn_mcp_/);
    expect(await field.evaluate((element: HTMLTextAreaElement) => element.readOnly)).toBe(true);
    await field.evaluate((element: HTMLTextAreaElement) => {
      element.setSelectionRange(0, 0);
      element.blur();
      element.focus();
    });
    expect(
      await field.evaluate((element: HTMLTextAreaElement) => [element.selectionStart, element.selectionEnd]),
    ).toEqual([0, token.length]);
    const [record] = standin.hooks.store.mcpTokens;
    expect(record.tokenHash).toBe(createHash('sha256').update(token).digest('hex'));
    expect(sentBodies('POST', '/api/v1/mcp-tokens')).toEqual([
      {
        name: 'Codex portable',
        days: 30,
        scopes: ['time.read_own', 'work.read_own', 'work.draft_own', 'timer.write_own', 'projects.read'],
      },
    ]);
    // Not in a notice while the dialog is open either.
    expect(await page.locator('.notice').allTextContents()).not.toContain(token);

    await dialog(page).getByRole('button', { name: 'J’ai conservé mon jeton' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    const kept = await page.evaluate(() => ({
      html: document.documentElement.outerHTML,
      local: JSON.stringify({ ...localStorage }),
      session: JSON.stringify({ ...sessionStorage }),
    }));
    expect(kept.html).not.toContain(token);
    expect(kept.local).not.toContain(token);
    expect(kept.session).not.toContain(token);
    expect(await page.locator('.integration-row', { hasText: 'Codex portable' }).textContent()).toContain('5 droit(s)');

    await page
      .locator('.integration-row', { hasText: 'Codex portable' })
      .getByRole('button', { name: 'Révoquer' })
      .click();
    await dialog(page).getByRole('button', { name: 'Révoquer' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.getByText('Vous n’avez encore accordé aucun accès à un assistant.').waitFor();
    expect(standin.hooks.store.mcpTokens).toEqual([]);
    await page.close();
  });

  it('sends provider bodies that follow the key rules', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await goTo(page, 'Les connexions');
    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    await dialog(page).getByLabel('Nom du fournisseur').fill('Ollama');
    await dialog(page).getByLabel('Type d’API').selectOption('anthropic');
    expect(
      await dialog(page)
        .getByLabel(/^Adresse du serveur IA/)
        .inputValue(),
    ).toBe('https://api.anthropic.com/v1');
    await dialog(page)
      .getByLabel(/^Adresse du serveur IA/)
      .fill('http://typed.example/v1');
    await dialog(page).getByLabel('Type d’API').selectOption('openai-compatible');
    const address = await dialog(page)
      .getByLabel(/^Adresse du serveur IA/)
      .inputValue();
    await dialog(page)
      .getByLabel(/^Identifiant du modèle/)
      .fill('llama3');
    const key = dialog(page).getByLabel('Clé du fournisseur (si nécessaire)');
    expect(await key.getAttribute('autocomplete')).toBe('new-password');
    await key.fill('sk-secret');
    await dialog(page).getByLabel('Activer ce fournisseur pour les comptes rendus').check();
    await dialog(page).getByRole('button', { name: 'Enregistrer' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    const row = page.locator('.integration-row', { hasText: 'Ollama' });
    await row.getByText('Actif').waitFor();

    // Edited without typing a key: no key sent; then the stored key erased.
    await page.getByRole('button', { name: 'Configurer Ollama' }).click();
    expect(await dialog(page).getByLabel('Nouvelle clé (laisser vide pour conserver)').inputValue()).toBe('');
    await dialog(page).getByRole('button', { name: 'Enregistrer' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Configurer Ollama' }).click();
    await dialog(page).getByLabel('Effacer la clé enregistrée').check();
    await dialog(page).getByRole('button', { name: 'Enregistrer' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Configurer Ollama' }).click();
    expect(await dialog(page).getByLabel('Effacer la clé enregistrée').count()).toBe(0);
    await dialog(page).getByRole('button', { name: 'Annuler' }).click();

    const common = { name: 'Ollama', kind: 'openai-compatible', baseUrl: address, model: 'llama3', enabled: true };
    expect(sentBodies('POST', '/api/v1/providers')).toEqual([{ ...common, apiKey: 'sk-secret', clearSecret: false }]);
    const patches = standin.hooks
      .requests()
      .filter((request) => request.method === 'PATCH' && request.path.startsWith('/api/v1/providers/'))
      .map((request) => JSON.parse(request.body) as unknown);
    expect(patches).toEqual([
      { ...common, clearSecret: false },
      { ...common, clearSecret: true },
    ]);
    await page.close();
  });
});

describe('settings and audit log', () => {
  it('renames the workspace into the audit, refuses a late zone change, and exports the workspace', async () => {
    const page = await open();
    await signIn(page, ALICE);
    await goTo(page, 'Paramètres');
    await page.getByLabel('Nom de l’espace').fill('Atelier Sud');
    await page
      .locator('form', { has: page.getByLabel('Nom de l’espace') })
      .getByRole('button', { name: 'Enregistrer' })
      .click();
    await page.locator('td', { hasText: 'Modification de l’espace' }).waitFor();
    // A reload that read the workspace before the change may land first (the
    // audit, read after it, already lists the change); the reload the change
    // asked for follows it.
    await page.locator('.workspace-label', { hasText: 'Atelier Sud' }).waitFor({ timeout: 5000 });
    expect(await page.getByLabel('Nom de l’espace').inputValue()).toBe('Atelier Sud');
    expect(await page.locator('tbody tr').first().locator('td').nth(1).textContent()).toBe('Alice Martin');

    standin.hooks.seed({ entries: [{ memberEmail: ALICE, workDate: '2026-01-05', seconds: 3600 }] });
    await page.getByLabel(/^Fuseau de l’équipe/).fill('America/Montreal');
    await page
      .locator('form', { has: page.getByLabel('Nom de l’espace') })
      .getByRole('button', { name: 'Enregistrer' })
      .click();
    await page.locator('.notice.error', { hasText: 'Le fuseau reste fixe après la première saisie.' }).waitFor();
    expect(await page.getByLabel(/^Fuseau de l’équipe/).inputValue()).toBe('America/Montreal');
    await idle(page);

    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Exporter en JSON' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('corvalen-espace.json');
    const exported = JSON.parse(await readFile((await file.path())!, 'utf8')) as { workspace: { name: string } };
    expect(exported.workspace.name).toBe('Atelier Sud');
    await page.locator('.notice.success', { hasText: 'Export de l’espace téléchargé.' }).waitFor();
    await page.close();
  });

  it('changes the password: back to the sign-in screen, and the new password works', async () => {
    const page = await open();
    await signIn(page, CAMILLE);
    await goTo(page, 'Paramètres');
    await page.getByLabel('Mot de passe actuel').fill('pas le bon mot de passe');
    await page.getByLabel('Nouveau mot de passe').fill('mon nouveau secret');
    await page.getByRole('button', { name: 'Changer mon mot de passe' }).click();
    await page.locator('.notice.error').waitFor();
    expect(await page.getByLabel('Nouveau mot de passe').inputValue()).toBe('mon nouveau secret');
    await idle(page);
    await page.getByLabel('Mot de passe actuel').fill(PASSWORD);
    await page.getByRole('button', { name: 'Changer mon mot de passe' }).click();
    await page.getByRole('button', { name: 'Entrer dans mon espace' }).waitFor();
    // The sign-in screen says why it is back.
    await page.locator('.notice.success', { hasText: 'Mot de passe changé. Reconnectez-vous.' }).waitFor();
    await signIn(page, CAMILLE, 'mon nouveau secret');
    await page.close();
  });
});
