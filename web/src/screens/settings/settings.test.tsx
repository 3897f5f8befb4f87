// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Actions } from '../../foundation/actions';
import type { AuditEvent, Member, Session } from '../../foundation/records';
import { fakeShell, loadPage } from '../../testing/shell';
import { fakeFetch, createHost, installDialogPolyfill, Reply, type Route, type Sent } from '../../testing/screens';

beforeAll(installDialogPolyfill);
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

const sessionOf = (role: string): Session => ({
  member: { id: 'm-1', name: 'Alice Martin', email: 'alice@example.test', role, enabled: true, createdAt: 0 } as Member,
  workspace: { id: 'w', name: 'Atelier Nord', timezone: 'Europe/Paris' },
  csrf: '',
  serverNow: 0,
});

type Space = 'browser' | 'desktop' | 'personal';

/**
 * Loads the page's modules for a browser or for the desktop (team or
 * personal space); in the desktop a fake engine answers the requests.
 */
async function loadSettings(space: Space, routes: Record<string, Route>) {
  const sent: Sent[] = [];
  const downloads: unknown[] = [];
  let server: ReturnType<typeof fakeFetch> | null = null;
  if (space === 'browser') {
    await loadPage(null);
    server = fakeFetch(routes);
  } else {
    const shell = fakeShell({
      download_file: (args) => {
        downloads.push(args);
        return null;
      },
    });
    const { bridge } = await loadPage(shell);
    const local = space === 'personal';
    bridge.applyLocalMode(local);
    bridge.installEngine(() => ({
      setMode: () => {},
      syncStatus: () => ({ local, offline: false, pending: 0, conflict: '' }),
      takeLocalFile: () => ({ filename: '', bytes: new Uint8Array() }),
      nativeRequest: async (_fetch, path, method = 'GET', body) => {
        const request = { method, path, body };
        sent.push(request);
        const route = routes[`${method} ${path}`];
        const answer = route ? await route(request) : new Reply(404, { message: 'Introuvable.' });
        if (answer instanceof Reply)
          throw Object.assign(new Error(String((answer.body as { message: string }).message)), {
            status: answer.status,
          });
        return answer;
      },
    }));
    await bridge.loadLocalEngine();
  }
  const { SettingsScreen } = await import('./index');
  return {
    SettingsScreen,
    downloads,
    requests: () => (server ? server.sent : sent),
  };
}

async function draw(
  space: Space,
  role: string,
  routes: Record<string, Route> = {},
  options: { persistent?: boolean } = {},
) {
  const loaded = await loadSettings(space, { 'GET /audit': () => [], ...routes });
  const { probe, Host } = createHost();
  const signedOut = vi.fn();
  render(
    <Host>
      {(actions, revision) => (
        <loaded.SettingsScreen
          session={sessionOf(role)}
          serverUrl="https://temps.example.test"
          persistent={options.persistent ?? true}
          actions={actions}
          signedOut={signedOut}
          revision={revision}
          projects={[]}
        />
      )}
    </Host>,
  );
  return { ...loaded, probe, signedOut };
}

const text = () => document.body.textContent ?? '';

describe('what each member sees', () => {
  const cases: {
    space: Space;
    role: string;
    persistent?: boolean;
    shown: string[];
    hidden: string[];
  }[] = [
    {
      space: 'browser',
      role: 'contributor',
      shown: ['Changer le mot de passe', 'Fuseau : Europe/Paris', 'https://temps.example.test'],
      hidden: [
        'Nom de l’espace',
        'Emporter vos données',
        'Journal de gestion',
        'trousseau',
        'Connexion et synchronisation',
      ],
    },
    {
      space: 'browser',
      role: 'manager',
      shown: ['Changer le mot de passe', 'Responsable', 'Les versions web et ordinateur'],
      hidden: ['Nom de l’espace', 'Emporter vos données', 'Journal de gestion'],
    },
    {
      space: 'browser',
      role: 'admin',
      shown: [
        'Changer le mot de passe',
        'Nom de l’espace',
        'Emporter vos données',
        'Journal de gestion',
        'Administrateur',
      ],
      hidden: ['Fuseau : ', 'trousseau'],
    },
    {
      space: 'desktop',
      role: 'admin',
      shown: [
        'Connexion et synchronisation',
        'Emporter vos données',
        'Votre session est conservée dans le trousseau sécurisé de l’ordinateur.',
      ],
      hidden: ['Le trousseau est indisponible'],
    },
    {
      space: 'desktop',
      role: 'contributor',
      persistent: false,
      shown: ['Le trousseau est indisponible. Votre session reste en mémoire jusqu’à la fermeture.'],
      hidden: ['Journal de gestion', 'conservée dans le trousseau'],
    },
    {
      space: 'personal',
      role: 'admin',
      shown: [
        'Sur cet ordinateur',
        'Cet espace personnel est protégé par votre session système. Il ne crée aucun compte en ligne.',
        'Nom de l’espace',
        'Journal de gestion',
        'Stockage personnel sur cet ordinateur',
      ],
      hidden: [
        'Changer le mot de passe',
        'Emporter vos données',
        'https://temps.example.test',
        'trousseau',
        'Les versions web',
      ],
    },
  ];

  it.each(cases)('$space, $role', async ({ space, role, persistent, shown, hidden }) => {
    const { requests } = await draw(space, role, {}, { persistent });
    for (const part of shown) expect(text()).toContain(part);
    for (const part of hidden) expect(text()).not.toContain(part);
    await act(async () => {});
    const audits = requests().filter((request) => request.path === '/audit');
    expect(audits).toHaveLength(role === 'admin' ? 1 : 0);
  });
});

describe('the changes', () => {
  it('changes the password, then signs out locally; a refusal keeps the member signed in', async () => {
    let refuse = true;
    const { requests, signedOut, probe } = await draw('browser', 'contributor', {
      'POST /me/password': () => (refuse ? new Reply(400, { message: 'Mot de passe actuel incorrect.' }) : {}),
    });
    const current = screen.getByLabelText('Mot de passe actuel') as HTMLInputElement;
    const fresh = screen.getByLabelText('Nouveau mot de passe') as HTMLInputElement;
    expect([current.autocomplete, fresh.autocomplete, fresh.minLength, fresh.maxLength]).toEqual([
      'current-password',
      'new-password',
      12,
      256,
    ]);
    fireEvent.change(current, { target: { value: 'correct horse battery' } });
    fireEvent.change(fresh, { target: { value: 'un tout nouveau secret' } });
    fireEvent.submit(current.form!);
    await waitFor(() => expect(probe.notices.at(-1)?.error).toBe(true));
    expect(signedOut).not.toHaveBeenCalled();
    expect(current.value).toBe('correct horse battery');
    refuse = false;
    fireEvent.submit(current.form!);
    await waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(requests().filter((request) => request.method !== 'GET')).toEqual([
      {
        method: 'POST',
        path: '/me/password',
        body: { currentPassword: 'correct horse battery', password: 'un tout nouveau secret' },
      },
      {
        method: 'POST',
        path: '/me/password',
        body: { currentPassword: 'correct horse battery', password: 'un tout nouveau secret' },
      },
    ]);
    expect(probe.notices.at(-1)).toEqual({ text: 'Mot de passe changé. Reconnectez-vous.', error: false });
  });

  it('renames the workspace; a refused zone keeps what was typed', async () => {
    const { requests, probe } = await draw('browser', 'admin', {
      'PATCH /workspace': (sent) =>
        (sent.body as { timezone: string }).timezone === 'Europe/Paris'
          ? {}
          : new Reply(409, { message: 'Le fuseau ne peut plus changer après la première saisie.' }),
    });
    const name = screen.getByLabelText('Nom de l’espace') as HTMLInputElement;
    const zone = screen.getByLabelText(/^Fuseau de l’équipe/) as HTMLInputElement;
    expect([name.value, zone.value]).toEqual(['Atelier Nord', 'Europe/Paris']);
    fireEvent.change(name, { target: { value: 'Atelier Sud' } });
    fireEvent.submit(name.form!);
    await waitFor(() => expect(probe.notices.at(-1)?.text).toBe('Espace mis à jour.'));
    fireEvent.change(zone, { target: { value: 'America/Montreal' } });
    fireEvent.submit(name.form!);
    await waitFor(() => expect(probe.notices.at(-1)?.error).toBe(true));
    expect(zone.value).toBe('America/Montreal');
    expect(requests().filter((request) => request.method === 'PATCH')).toEqual([
      { method: 'PATCH', path: '/workspace', body: { name: 'Atelier Sud', timezone: 'Europe/Paris' } },
      { method: 'PATCH', path: '/workspace', body: { name: 'Atelier Sud', timezone: 'America/Montreal' } },
    ]);
  });

  it('holds its buttons while a change runs, and gives them back after', async () => {
    let answer: (value: unknown) => void = () => {};
    await draw('browser', 'admin', { 'PATCH /workspace': () => new Promise((resolve) => (answer = resolve)) });
    const buttons = () =>
      ['Changer mon mot de passe', 'Enregistrer', /Exporter en JSON/].map(
        (name) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled,
      );
    expect(buttons()).toEqual([false, false, false]);
    fireEvent.submit((screen.getByLabelText('Nom de l’espace') as HTMLInputElement).form!);
    await waitFor(() => expect(buttons()).toEqual([true, true, true]));
    await act(async () => answer({}));
    await waitFor(() => expect(buttons()).toEqual([false, false, false]));
  });

  it('downloads the workspace export through the desktop’s save dialog', async () => {
    const { downloads, probe } = await draw('desktop', 'admin');
    fireEvent.click(screen.getByRole('button', { name: /Exporter en JSON/ }));
    await waitFor(() => expect(probe.notices.at(-1)?.text).toBe('Export de l’espace téléchargé.'));
    expect(downloads).toEqual([{ path: '/api/v1/workspace/export', filename: 'corvalen-espace.json' }]);
  });
});

describe('the audit log', () => {
  const record = (index: number, fields: Partial<AuditEvent> = {}): AuditEvent => ({
    id: `a-${index}`,
    action: 'time.correct',
    actorName: 'Alice Martin',
    createdAt: 1_765_000_000 + index,
    detail: '',
    ...fields,
  });

  it('lists the first 30 records with their names, “Système” for no actor, and the local date and time', async () => {
    const records = [
      record(0, { action: 'timer.admin_resolve' }),
      record(1, { action: 'note.delete' }),
      record(2, { action: 'task.archive' }),
      record(3, { action: 'billing.change', actorName: '' }),
      ...Array.from({ length: 40 }, (_, i) => record(4 + i)),
    ];
    await draw('browser', 'admin', { 'GET /audit': () => records });
    const table = (await screen.findByText('Intervention administrateur')).closest('table')!;
    const rows = within(table).getAllByRole('row').slice(1);
    expect(rows).toHaveLength(30);
    expect(
      rows.slice(0, 5).map((row) => [...row.querySelectorAll('td')].slice(0, 2).map((cell) => cell.textContent)),
    ).toEqual([
      ['Intervention administrateur', 'Alice Martin'],
      ['Mise à jour d’une note', 'Alice Martin'],
      ['Gestion d’une tâche', 'Alice Martin'],
      ['Mise à jour de l’espace', 'Système'],
      ['Correction d’un temps', 'Alice Martin'],
    ]);
    expect(rows[0].querySelectorAll('td')[2].textContent).toBe(new Date(1_765_000_000_000).toLocaleString('fr-FR'));
  });

  it('drops an overtaken answer, keeps the list under a failure and clears the failure on success', async () => {
    const { SettingsScreen } = await loadSettings('browser', {});
    const answers: ((answer: Reply | AuditEvent[]) => void)[] = [];
    fakeFetch({ 'GET /audit': () => new Promise((resolve) => answers.push(resolve)) });
    const actions: Actions = {
      act: async () => true,
      pending: false,
      refresh: async () => {},
      open: () => {},
      close: () => {},
    };
    const drawn = (revision: number) => (
      <SettingsScreen
        session={sessionOf('admin')}
        serverUrl="http://x"
        persistent
        actions={actions}
        signedOut={() => {}}
        revision={revision}
        projects={[]}
      />
    );
    const { rerender } = render(drawn(1));
    rerender(drawn(2));
    await waitFor(() => expect(answers).toHaveLength(2));
    // The newer load answers first; the older one, arriving after, is dropped.
    await act(async () => answers[1]([record(1, { action: 'member.create' })]));
    await act(async () => answers[0]([record(0, { action: 'project.create' })]));
    expect(screen.getByText('Création d’un compte')).toBeTruthy();
    expect(screen.queryByText('Création d’un projet')).toBeNull();

    rerender(drawn(3));
    await waitFor(() => expect(answers).toHaveLength(3));
    const offline = 'Cette vue nécessite le serveur. Vos temps locaux sont conservés.';
    await act(async () => answers[2](new Reply(503, { message: offline })));
    expect(document.querySelector('.notice.error')?.textContent).toBe(offline);
    expect(screen.getByText('Création d’un compte')).toBeTruthy();

    rerender(drawn(4));
    await waitFor(() => expect(answers).toHaveLength(4));
    await act(async () => answers[3]([record(4, { action: 'workspace.update' })]));
    expect(document.querySelector('.notice.error')).toBeNull();
    expect(screen.getByText('Modification de l’espace')).toBeTruthy();
  });
});
