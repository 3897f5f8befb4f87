// @vitest-environment jsdom
// The local-space panel and the transfer dialog in jsdom, on the page's real
// engine: a fake native store and a fake server stand behind the shell's
// commands (`offline_read`, `offline_write`, `set_local_mode`, `api_request`,
// `save_local_file`), so each button runs what the desktop runs.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Engine, LocalDocument } from '../../engine';
import type { Project } from '../../foundation/records';
import { makeWorld, settle, signIn, type World } from '../../testing/engine/world';
import { createHost, installDialogPolyfill, type HostProbe } from '../../testing/screens';
import { fakeShell, loadPage } from '../../testing/shell';

beforeAll(installDialogPolyfill);
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

const UNREACHABLE = 'Serveur injoignable. Vérifiez votre connexion et l’adresse du serveur.';
const TRANSFER = 'Transférer les temps sélectionnés';
const DONT = 'Ne pas transférer ce projet';

interface Desktop {
  world: World;
  page: Engine;
  probe: HostProbe;
  /** What `save_local_file` received, in order; the next answers may be set in `saveAnswers`. */
  saved: { filename: string; bytes: number[] }[];
  saveAnswers: (() => unknown)[];
  /** Every native command the page invoked, by name. */
  commands: () => string[];
}

/** Personal data made by another window before this one loads: projects by name, entries by kind. */
async function preparePersonal(world: World) {
  const other = world.window();
  await other.startPersonal('Jeanne Roux');
  const api = world.server.apiFetch;
  const make = (name: string) => other.nativeRequest(api, '/projects', 'POST', { name }) as Promise<Project>;
  const design = await make('Maquettes locales');
  const old = await make('Ancien client');
  await other.nativeRequest(api, `/projects/${old.id}`, 'PATCH', { version: old.version, archived: true });
  await other.nativeRequest(
    api,
    '/time-entries',
    'POST',
    { projectId: design.id, kind: 'duration', duration: '90 min', workDate: '2025-03-07', description: 'Maquettes' },
    'local-duration',
  );
  await other.nativeRequest(
    api,
    '/time-entries',
    'POST',
    {
      projectId: design.id,
      kind: 'interval',
      startedAt: '2025-03-06T08:00:00Z',
      endedAt: '2025-03-06T09:30:00Z',
      description: 'Relecture',
    },
    'local-interval',
  );
  world.store.localMode = false;
  return { design, old };
}

/**
 * Loads the page's modules in a desktop whose native side is the fake store
 * and the fake server, signed in to the team space unless `personal`.
 */
async function desktop(options: { personal?: boolean; language?: 'fr' | 'en' } = {}): Promise<Desktop> {
  const world = makeWorld();
  const saved: Desktop['saved'] = [];
  const saveAnswers: Desktop['saveAnswers'] = [];
  world.store.commands.set('save_local_file', (args) => {
    saved.push(args as Desktop['saved'][number]);
    return (saveAnswers.shift() ?? (() => null))();
  });
  // The native `api_request`: the server's answer as status and text; a
  // server out of reach rejects with the bare native text.
  world.store.commands.set('api_request', async (args) => {
    const { path, method, body, idempotencyKey } = args as Record<string, string | null>;
    try {
      const value = await world.server.apiFetch(
        String(path).replace(/^\/api\/v1/, ''),
        String(method),
        body === null ? undefined : JSON.parse(String(body)),
        idempotencyKey,
      );
      return { status: 200, body: JSON.stringify(value) };
    } catch (error) {
      if (typeof error === 'string') throw error;
      const { status, message } = error as { status: number; message: string };
      return { status, body: JSON.stringify({ message }) };
    }
  });
  if (!options.personal) await signIn(world);
  else await world.window().startPersonal('Jeanne Roux');

  const shell = fakeShell();
  shell.invoke.mockImplementation(world.store.invoke);
  world.store.listen((event) => shell.emit(event.event, event.payload));
  const { bridge } = await loadPage(shell, options.language ?? 'fr');
  const { pageEngine } = await import('../../engine');
  bridge.installEngine(() => pageEngine());
  await bridge.getConnection();
  await bridge.loadLocalEngine();
  return {
    world,
    page: pageEngine(),
    probe: { notices: [], acts: 0 },
    saved,
    saveAnswers,
    commands: () => shell.invoke.mock.calls.map(([command]) => String(command)),
  };
}

async function drawPanel(space: Desktop, projects?: Project[]) {
  const { SyncPanel } = await import('./sync-panel');
  const { probe, Host } = createHost();
  space.probe = probe;
  render(
    <Host>{(actions) => <SyncPanel projects={projects ?? space.world.server.projects} actions={actions} />}</Host>,
  );
  return probe;
}

const buttons = (root: HTMLElement = document.body) =>
  within(root)
    .getAllByRole('button', { hidden: true })
    .map((button) => button.textContent);

const lastNotice = (probe: HostProbe) => probe.notices.at(-1);

async function clickAndSettle(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
    await settle();
  });
}

/** A manual entry queued while the server is away, so that it waits in the team queue. */
async function queueEntry(space: Desktop) {
  const { world, page } = space;
  world.server.up = false;
  await page.nativeRequest(
    world.server.apiFetch,
    '/time-entries',
    'POST',
    { projectId: 'p-site', kind: 'duration', duration: '45 min', workDate: '2025-03-10', description: 'Revue' },
    'queued-1',
  );
  await settle();
  world.server.up = true;
  expect(page.syncStatus().pending).toBe(1);
}

describe('the panel in each space', () => {
  it('offers the switch to a team space and the local copy in the personal space', async () => {
    const space = await desktop({ personal: true });
    await drawPanel(space);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Sur cet ordinateur');
    expect(buttons()).toEqual(['Ouvrir un espace d’équipe', 'Exporter la copie locale']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers synchronisation, the transfer, the personal space and the local copy in a team space', async () => {
    const space = await desktop();
    await drawPanel(space);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Connexion et synchronisation');
    expect(buttons()).toEqual([
      'Synchroniser',
      'Transférer mon travail local',
      'Ouvrir mon espace personnel',
      'Exporter la copie locale',
    ]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a stored conflict as stored, untranslated, and archives the queue to take the server’s state', async () => {
    const space = await desktop({ language: 'en' });
    await queueEntry(space);
    const stored = 'Ce temps chevauche un temps du serveur.';
    await space.page.mutateStore(
      (document) => {
        document.conflict = stored;
      },
      true,
      false,
    );
    const probe = await drawPanel(space);
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText(stored)).toBeTruthy();
    expect(within(alert).getByText('Synchronisation needs resolving')).toBeTruthy();

    await clickAndSettle('Archive the queue and keep the server’s state');
    expect(lastNotice(probe)).toEqual({ text: 'Actions locales archivées ; état du serveur rechargé.', error: false });
    const team = space.world.team();
    expect([team.conflict, team.pending.length, team.archives.length]).toEqual(['', 0, 1]);
    expect(team.archives[0][0].entry.description).toBe('Revue');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Synchroniser', () => {
  it.each([
    {
      name: 'an empty queue after the pass is verified',
      setUp: () => {},
      notice: { text: 'Synchronisation vérifiée.', error: false },
      pending: 0,
    },
    {
      name: 'an unreachable server is reported with its message',
      setUp: (world: World) => {
        world.server.up = false;
      },
      notice: { text: UNREACHABLE, error: true },
      pending: 1,
    },
    {
      name: 'a server failure is reported with its message',
      setUp: (world: World) => {
        world.server.faults = [{ path: '/sync/import', status: 503, message: 'Maintenance en cours.' }];
      },
      notice: { text: 'Maintenance en cours.', error: true },
      pending: 1,
    },
    {
      name: 'a refusal is reported as the stored conflict',
      setUp: (world: World) => {
        world.server.faults = [{ path: '/sync/import', status: 409, message: 'Chevauchement refusé.', times: 2 }];
      },
      notice: { text: 'Chevauchement refusé.', error: true },
      pending: 1,
    },
  ])('$name', async ({ setUp, notice, pending }) => {
    const space = await desktop();
    await queueEntry(space);
    const probe = await drawPanel(space);
    setUp(space.world);
    await clickAndSettle('Synchroniser');
    expect(probe.notices).toEqual([notice]);
    const team = space.world.team();
    expect(team.pending.length).toBe(pending);
    const received = space.world.server.applied().filter((request) => request.path === '/sync/import');
    expect(received.length).toBe(1 - pending);
    if (notice.text === 'Chevauchement refusé.') {
      expect(team.conflict).toBe('Chevauchement refusé.');
      expect(within(screen.getByRole('alert')).getByText('Chevauchement refusé.')).toBeTruthy();
    }
  });
});

describe('Exporter la copie locale', () => {
  it.each([
    { space: 'team', personal: false },
    { space: 'personal', personal: true },
  ])('saves the $space store’s document, indented, under its fixed name', async ({ personal }) => {
    const space = await desktop({ personal });
    const probe = await drawPanel(space);
    await clickAndSettle('Exporter la copie locale');
    expect(probe.notices).toEqual([{ text: 'Copie locale préparée.', error: false }]);
    expect(space.saved.map((file) => file.filename)).toEqual(['corvalen-copie-locale.json']);
    const text = new TextDecoder().decode(new Uint8Array(space.saved[0].bytes));
    const stored = space.world.store.peek(personal) as LocalDocument;
    expect(text).toBe(JSON.stringify(stored, null, 2));
    expect(stored.session.member.name).toBe(personal ? 'Jeanne Roux' : 'Alice Martin');
  });

  it('counts a cancelled dialog as done and reports a failed write', async () => {
    const space = await desktop();
    space.saveAnswers.push(
      () => null,
      () => {
        throw 'Le fichier n’a pas pu être enregistré.';
      },
    );
    const probe = await drawPanel(space);
    await clickAndSettle('Exporter la copie locale');
    await clickAndSettle('Exporter la copie locale');
    expect(probe.notices).toEqual([
      { text: 'Copie locale préparée.', error: false },
      { text: 'Le fichier n’a pas pu être enregistré.', error: true },
    ]);
  });
});

describe('the switch between spaces', () => {
  it.each([
    { from: 'team', button: 'Ouvrir mon espace personnel', personal: false, local: true },
    { from: 'personal', button: 'Ouvrir un espace d’équipe', personal: true, local: false },
  ])('from the $from space turns the mode and shows nothing', async ({ button, personal, local }) => {
    const space = await desktop({ personal });
    const probe = await drawPanel(space);
    await clickAndSettle(button);
    expect(space.world.store.localMode).toBe(local);
    expect(space.page.syncStatus().local).toBe(local);
    expect(probe.notices).toEqual([]);
    // The personal space, opened from a team space for the first time, exists now.
    expect(space.world.store.peek(true)).not.toBeNull();
  });

  it.each([
    { from: 'team', button: 'Ouvrir mon espace personnel', personal: false },
    { from: 'personal', button: 'Ouvrir un espace d’équipe', personal: true },
  ])('from the $from space reports a failure and stays', async ({ button, personal }) => {
    const space = await desktop({ personal });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      space.world.store.failNext('set_local_mode', 'Le fichier connection.json n’a pas pu être écrit.');
      const probe = await drawPanel(space);
      await clickAndSettle(button);
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(probe.notices).toEqual([{ text: 'Le fichier connection.json n’a pas pu être écrit.', error: true }]);
      expect(space.world.store.localMode).toBe(personal);
      expect(space.page.syncStatus().local).toBe(personal);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});

describe('the transfer dialog', () => {
  async function openTransfer(space: Desktop) {
    const probe = await drawPanel(space);
    await clickAndSettle('Transférer mon travail local');
    const dialog = screen.getByRole('dialog', { hidden: true });
    return { probe, dialog };
  }

  const selects = (dialog: HTMLElement) =>
    within(dialog).queryAllByRole('combobox', { hidden: true }) as HTMLSelectElement[];
  const options = (select: HTMLSelectElement) => [...select.options].map((option) => option.textContent);
  const transferButton = (dialog: HTMLElement) =>
    within(dialog).getByRole('button', { name: TRANSFER, hidden: true }) as HTMLButtonElement;

  async function read(dialog: HTMLElement) {
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Lire mon espace local', hidden: true }));
      await settle();
    });
  }

  it('says so when there is no personal space, and keeps the read button', async () => {
    const space = await desktop();
    const { probe, dialog } = await openTransfer(space);
    await read(dialog);
    expect(lastNotice(probe)).toEqual({ text: 'Aucun espace local à transférer.', error: true });
    expect(within(dialog).getByRole('button', { name: 'Lire mon espace local', hidden: true })).toBeTruthy();
    expect(selects(dialog)).toEqual([]);
  });

  it('lists every personal project, archived ones too, against the active team projects', async () => {
    const space = await desktopWithPersonal();
    const { dialog } = await openTransfer(space);
    await read(dialog);
    const fields = within(dialog)
      .getAllByText(/Maquettes locales|Ancien client/)
      .map((label) => label.textContent);
    expect(fields).toEqual(['Maquettes locales', 'Ancien client']);
    const [design, old] = selects(dialog);
    // The team's archived "Ancien projet" is no target.
    expect(options(design)).toEqual([DONT, 'Refonte du site', 'Support client']);
    expect(options(old)).toEqual(options(design));

    expect(transferButton(dialog).disabled).toBe(true);
    fireEvent.change(design, { target: { value: 'p-site' } });
    expect(transferButton(dialog).disabled).toBe(false);
    fireEvent.change(design, { target: { value: '' } });
    expect(transferButton(dialog).disabled).toBe(true);
  });

  it('transfers the finished times of the mapped projects once, then closes', async () => {
    const space = await desktopWithPersonal();
    const { probe, dialog } = await openTransfer(space);
    await read(dialog);
    fireEvent.change(selects(dialog)[0], { target: { value: 'p-site' } });
    await act(async () => {
      fireEvent.click(transferButton(dialog));
      await settle();
    });
    expect(lastNotice(probe)).toEqual({ text: 'Temps locaux transférés.', error: false });
    expect(screen.queryByRole('dialog', { hidden: true })).toBeNull();
    const { server } = space.world;
    expect(server.entries.map((entry) => [entry.kind, entry.seconds, entry.projectId]).sort()).toEqual([
      ['duration', 5400, 'p-site'],
      ['interval', 5400, 'p-site'],
    ]);
  });

  it('keeps its choices after a failed transfer, and the next try sends only what is missing', async () => {
    const space = await desktopWithPersonal();
    const { server } = space.world;
    const { probe, dialog } = await openTransfer(space);
    await read(dialog);
    fireEvent.change(selects(dialog)[0], { target: { value: 'p-support' } });
    // The newest entry (the interval) goes first and is accepted; the duration is refused.
    server.faults = [
      { path: '/sync/import', times: 1 },
      { path: '/sync/import', status: 409, message: 'Chevauchement refusé.', times: 1 },
    ];
    await act(async () => {
      fireEvent.click(transferButton(dialog));
      await settle();
    });
    expect(lastNotice(probe)).toEqual({ text: 'Chevauchement refusé.', error: true });
    // The dialog stayed, read and mapped as it was, through the reload.
    const still = screen.getByRole('dialog', { hidden: true });
    expect(selects(still).map((select) => select.value)).toEqual(['p-support', '']);
    expect(transferButton(still).disabled).toBe(false);
    expect(server.entries.length).toBe(1);

    await act(async () => {
      fireEvent.click(transferButton(still));
      await settle();
    });
    expect(lastNotice(probe)).toEqual({ text: 'Temps locaux transférés.', error: false });
    expect(server.entries.map((entry) => entry.kind).sort()).toEqual(['duration', 'interval']);
    expect(server.applied().filter((request) => request.path === '/sync/import').length).toBe(2);
  });

  it('drops a team project archived since it was chosen, says so, and sends nothing at all', async () => {
    const space = await desktopWithPersonal();
    const { server } = space.world;
    const { probe, dialog } = await openTransfer(space);
    await read(dialog);
    fireEvent.change(selects(dialog)[0], { target: { value: 'p-support' } });
    fireEvent.change(selects(dialog)[1], { target: { value: 'p-site' } });
    server.projects = server.projects.map((project) =>
      project.id === 'p-support' ? { ...project, archived: true, version: project.version + 1 } : project,
    );
    await act(async () => {
      fireEvent.click(transferButton(dialog));
      await settle();
    });
    expect(lastNotice(probe)).toEqual({ text: 'Projet introuvable ou archivé.', error: true });
    const still = screen.getByRole('dialog', { hidden: true });
    const [design, other] = selects(still);
    expect(design.value).toBe('');
    expect(options(design)).toEqual([DONT, 'Refonte du site']);
    expect(other.value).toBe('p-site');
    expect(server.requests.filter((request) => request.path.startsWith('/sync/'))).toEqual([]);
  });

  it('finds no finished time in a project that has none, and stays open', async () => {
    const space = await desktopWithPersonal();
    const { probe, dialog } = await openTransfer(space);
    await read(dialog);
    fireEvent.change(selects(dialog)[1], { target: { value: 'p-site' } });
    await act(async () => {
      fireEvent.click(transferButton(dialog));
      await settle();
    });
    expect(lastNotice(probe)).toEqual({ text: 'Aucun temps finalisé dans les projets sélectionnés.', error: true });
    expect(screen.getByRole('dialog', { hidden: true })).toBeTruthy();
  });
});

/** A team space whose computer also holds a personal space with two projects and two finished entries. */
async function desktopWithPersonal(): Promise<Desktop> {
  const space = await desktop();
  await preparePersonal(space.world);
  return space;
}
