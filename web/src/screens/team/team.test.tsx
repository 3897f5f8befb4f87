// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Member, Session, TimeEntry } from '../../foundation/records';
import { fakeFetch, createHost, installDialogPolyfill, Reply, type Route } from '../../testing/screens';
import { TeamScreen } from './index';
import { member } from '../../testing/records';

beforeAll(installDialogPolyfill);
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const alice = member('alice', 'Alice Martin', 'admin');
const marc = member('marc', 'Marc Dubois', 'manager');
const camille = member('camille', 'Camille Petit', 'contributor');
const old = member('old', 'Ancien Compte', 'contributor', false);
const MEMBERS = [alice, marc, camille, old];

const sessionOf = (who: Member): Session => ({
  member: who,
  workspace: { id: 'w', name: 'Atelier Nord', timezone: 'Europe/Paris' },
  csrf: 'c',
  serverNow: 0,
});

const timer: TimeEntry = {
  id: 't-1',
  memberId: 'camille',
  memberName: 'Camille Petit',
  projectId: 'p',
  projectName: 'Refonte du site',
  projectColor: '#087f75',
  taskId: null,
  taskName: null,
  kind: 'timer',
  state: 'paused',
  description: '',
  workDate: null,
  seconds: 60,
  version: 7,
  createdAt: 0,
  updatedAt: 0,
  segments: [{ startedAt: 0, endedAt: 60 }],
};

function draw(who: Member, routes: Record<string, Route> = {}) {
  const server = fakeFetch(routes);
  const { probe, Host } = createHost();
  render(
    <Host>{(actions) => <TeamScreen loaded session={sessionOf(who)} members={MEMBERS} actions={actions} />}</Host>,
  );
  return { server, probe };
}

const row = (name: string) => screen.getByText(name).closest('tr') as HTMLElement;
const dialog = () => document.querySelector('dialog') as HTMLDialogElement | null;

describe('the team table', () => {
  it.each([
    ['admin', alice, true],
    ['manager', marc, false],
  ])('as %s: management controls shown = %s', (_role, who, managed) => {
    draw(who);
    expect(screen.queryByRole('button', { name: /Ajouter un membre/ }) !== null).toBe(managed);
    expect(screen.queryByRole('columnheader', { name: 'Gestion' }) !== null).toBe(managed);
    expect(screen.queryAllByRole('button', { name: 'Modifier' })).toHaveLength(managed ? 4 : 0);
    expect(screen.queryAllByRole('button', { name: /^Résoudre le chronomètre de / })).toHaveLength(managed ? 4 : 0);
    // Every member is listed, the disabled one too.
    expect(screen.getAllByRole('row')).toHaveLength(5);
  });

  it('counts enabled members only, marks the signed-in row and a disabled account', () => {
    draw(marc);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('3 membre(s) actif(s)');
    expect(within(row('Marc Dubois')).getByText('· vous')).toBeTruthy();
    expect(within(row('Alice Martin')).queryByText('· vous')).toBeNull();
    expect(within(row('Ancien Compte')).getByText('Désactivé')).toBeTruthy();
    expect(within(row('Alice Martin')).getByText('Actif')).toBeTruthy();
    expect(within(row('Marc Dubois')).getByText('Responsable')).toBeTruthy();
    expect(screen.getByText('Atelier Nord')).toBeTruthy();
  });
});

describe('the administrator’s changes', () => {
  it('creates a member as contributor by default, with the initial password', async () => {
    const { server, probe } = draw(alice, { 'POST /members': () => ({}) });
    fireEvent.click(screen.getByRole('button', { name: /Ajouter un membre/ }));
    const form = within(dialog()!);
    expect((form.getByLabelText('Rôle') as HTMLSelectElement).value).toBe('contributor');
    expect(form.queryByLabelText('Compte actif')).toBeNull();
    const password = form.getByLabelText(/^Mot de passe initial/) as HTMLInputElement;
    expect([password.type, password.autocomplete, password.minLength, password.maxLength]).toEqual([
      'password',
      'new-password',
      12,
      256,
    ]);
    fireEvent.change(form.getByLabelText('Nom'), { target: { value: 'Inès Roy' } });
    fireEvent.change(form.getByLabelText('Adresse e-mail'), { target: { value: 'ines@example.test' } });
    fireEvent.change(password, { target: { value: 'un mot de passe long' } });
    fireEvent.submit(password.form!);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(server.changes()).toEqual([
      {
        method: 'POST',
        path: '/members',
        body: { name: 'Inès Roy', email: 'ines@example.test', role: 'contributor', password: 'un mot de passe long' },
      },
    ]);
    expect(probe.notices.at(-1)).toEqual({ text: 'Compte créé.', error: false });
  });

  it('keeps the dialog and what was typed when the server refuses', async () => {
    const { probe } = draw(alice, {
      'POST /members': () => new Reply(409, { message: 'Cette adresse est déjà utilisée.' }),
    });
    fireEvent.click(screen.getByRole('button', { name: /Ajouter un membre/ }));
    const form = within(dialog()!);
    fireEvent.change(form.getByLabelText('Nom'), { target: { value: 'Double' } });
    fireEvent.change(form.getByLabelText('Adresse e-mail'), { target: { value: 'alice@example.test' } });
    fireEvent.submit(form.getByLabelText('Nom').closest('form')!);
    await waitFor(() => expect(probe.notices.at(-1)?.error).toBe(true));
    expect(probe.notices.at(-1)?.text).toBe('Cette adresse est déjà utilisée.');
    expect(dialog()).not.toBeNull();
    expect((form.getByLabelText('Adresse e-mail') as HTMLInputElement).value).toBe('alice@example.test');
  });

  it('edits a member without a password; unticking “Compte actif” sends enabled false', async () => {
    const { server } = draw(alice, { 'PATCH /members/camille': () => ({}) });
    fireEvent.click(within(row('Camille Petit')).getByRole('button', { name: 'Modifier' }));
    const form = within(dialog()!);
    expect(form.queryByLabelText(/^Mot de passe initial/)).toBeNull();
    expect((form.getByLabelText('Nom') as HTMLInputElement).value).toBe('Camille Petit');
    fireEvent.change(form.getByLabelText('Rôle'), { target: { value: 'manager' } });
    fireEvent.click(form.getByLabelText('Compte actif'));
    fireEvent.submit(form.getByLabelText('Nom').closest('form')!);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(server.changes()).toEqual([
      {
        method: 'PATCH',
        path: '/members/camille',
        body: { name: 'Camille Petit', email: 'camille@example.test', role: 'manager', enabled: false },
      },
    ]);
  });

  it('sets a member’s new password', async () => {
    const { server, probe } = draw(alice, { 'POST /members/marc/password': () => ({}) });
    fireEvent.click(within(row('Marc Dubois')).getByRole('button', { name: 'Mot de passe' }));
    expect(dialog()!.textContent).toContain('Définir un nouveau mot de passe pour Marc Dubois.');
    const input = within(dialog()!).getByLabelText('Nouveau mot de passe') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'nouveau secret du jour' } });
    fireEvent.submit(input.form!);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(server.changes()).toEqual([
      { method: 'POST', path: '/members/marc/password', body: { password: 'nouveau secret du jour' } },
    ]);
    expect(probe.notices.at(-1)?.text).toBe('Mot de passe remplacé. Les connexions précédentes sont révoquées.');
  });

  it('looks the timer up, then stops it with the version it saw and the reason', async () => {
    const { server, probe } = draw(alice, {
      'GET /members/camille/timer': () => ({ timer }),
      'POST /members/camille/timer/stop': () => ({}),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Résoudre le chronomètre de Camille Petit' }));
    await waitFor(() => expect(dialog()).not.toBeNull());
    expect(dialog()!.textContent).toContain(
      'Arrêter le chronomètre de Camille Petit sur « Refonte du site » à l’heure actuelle ?',
    );
    const reason = within(dialog()!).getByLabelText('Motif de l’intervention') as HTMLInputElement;
    expect([reason.minLength, reason.maxLength, reason.required]).toEqual([5, 2000, true]);
    fireEvent.change(reason, { target: { value: 'Oubli en fin de journée' } });
    fireEvent.submit(reason.form!);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(server.changes()).toEqual([
      {
        method: 'POST',
        path: '/members/camille/timer/stop',
        body: { version: 7, reason: 'Oubli en fin de journée' },
      },
    ]);
    expect(probe.notices.at(-1)?.text).toBe('Chronomètre finalisé au nom de l’administrateur.');
  });

  it('says so, and opens nothing, when the member has no timer', async () => {
    const { server, probe } = draw(alice, { 'GET /members/marc/timer': () => ({ timer: null }) });
    fireEvent.click(screen.getByRole('button', { name: 'Résoudre le chronomètre de Marc Dubois' }));
    await waitFor(() => expect(probe.notices.at(-1)?.error).toBe(true));
    expect(probe.notices.at(-1)?.text).toBe('Ce membre n’a aucun chronomètre actif.');
    expect(dialog()).toBeNull();
    expect(server.changes()).toEqual([]);
  });
});
