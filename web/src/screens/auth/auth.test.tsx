// @vitest-environment jsdom
// The sign-in and set-up screen: exactly what each form sends, the desktop's
// server form and personal space, and where failures show.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Connection } from '../../foundation/bridge';
import { FakeNativeStore } from '../../testing/engine/fake-native';
import { fakeShell, type FakeShell } from '../../testing/shell';

const apiCall = vi.fn();

const CONNECTION: Connection = {
  serverUrl: 'https://temps.example.test',
  authenticated: false,
  persistent: true,
  widget: false,
  local: false,
};

beforeAll(() => {
  // jsdom checks constraints but does not stop a submission that fails them.
  HTMLFormElement.prototype.requestSubmit = function (this: HTMLFormElement) {
    if (this.checkValidity()) this.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  };
});

beforeEach(() => {
  apiCall.mockReset();
  vi.doMock('../../foundation/api', () => ({ apiCall }));
});

afterEach(() => {
  cleanup();
  vi.doUnmock('../../foundation/api');
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

/** Loads the screen inside the desktop shell (with `shell`) or in a browser. */
async function load(shell: FakeShell | null = null) {
  vi.resetModules();
  if (shell) (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__ = shell;
  return (await import('.')).AuthScreen;
}

function fill(label: string, value: string) {
  // A field's label also holds its hint.
  fireEvent.change(screen.getByLabelText(label, { exact: false }), { target: { value } });
}

const submit = () => act(async () => (document.querySelector('form.stack-form') as HTMLFormElement).requestSubmit());

interface Props {
  setup?: boolean;
  error?: string;
  connection?: Connection;
}

function props({ setup = false, error = '', connection = CONNECTION }: Props = {}) {
  return { setup, error, connection, reload: vi.fn(async () => {}), signedIn: vi.fn() };
}

describe('sign-in and set-up', () => {
  it('signs in with exactly the address, the password and native false in a browser', async () => {
    const AuthScreen = await load();
    const session = { member: { id: 'm1' } };
    apiCall.mockResolvedValueOnce(session);
    const given = props();
    render(<AuthScreen {...given} />);
    expect(document.querySelector('.connection-form')).toBeNull();
    expect((screen.getByLabelText('Mot de passe') as HTMLInputElement).minLength).toBe(-1);
    fill('Adresse e-mail', 'alice@example.test');
    fill('Mot de passe', ' onze carac ');
    await submit();
    expect(apiCall).toHaveBeenCalledWith('/auth/login', 'POST', {
      email: 'alice@example.test',
      password: ' onze carac ',
      native: false,
    });
    expect(given.signedIn).toHaveBeenCalledWith(session);
  });

  it('sets up with seven keys, the workspace name from its field and Europe/Paris by default', async () => {
    const AuthScreen = await load(fakeShell());
    apiCall.mockResolvedValueOnce({});
    render(<AuthScreen {...props({ setup: true })} />);
    expect((screen.getByLabelText('Fuseau de l’équipe', { exact: false }) as HTMLInputElement).value).toBe(
      'Europe/Paris',
    );
    fill('Nom de l’espace', 'Studio Sud');
    fill('Votre nom', 'Nina Garnier');
    fill('Adresse e-mail', 'nina@example.test');
    // The browser refuses fewer than 12 characters in set-up (checked in Chromium).
    expect((screen.getByLabelText('Mot de passe', { exact: false }) as HTMLInputElement).minLength).toBe(12);
    fill('Secret d’installation', 'secret');
    fill('Mot de passe', 'douze caract');
    await submit();
    expect(apiCall).toHaveBeenCalledWith('/setup', 'POST', {
      email: 'nina@example.test',
      password: 'douze caract',
      native: true,
      name: 'Nina Garnier',
      workspaceName: 'Studio Sud',
      timezone: 'Europe/Paris',
      setupToken: 'secret',
    });
  });

  it('sends nothing for a second submission while the first runs, and shows "Connexion…"', async () => {
    const AuthScreen = await load();
    let answer!: (value: unknown) => void;
    apiCall.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    render(<AuthScreen {...props()} />);
    fill('Adresse e-mail', 'alice@example.test');
    fill('Mot de passe', 'x');
    await submit();
    await act(async () => {
      fireEvent.submit(document.querySelector('form.stack-form')!);
    });
    expect(apiCall).toHaveBeenCalledTimes(1);
    expect(document.querySelector('button[type=submit].primary')?.textContent).toBe('Connexion…');
    await act(async () => answer({}));
  });

  it.each([
    [
      'the server’s message',
      () => Object.assign(new Error('Adresse ou mot de passe incorrect.'), { status: 401 }),
      'Adresse ou mot de passe incorrect.',
    ],
    ['a failure without a message', () => 'échec natif', 'Connexion impossible.'],
  ])('shows %s under the form', async (_case, failure, text) => {
    const AuthScreen = await load();
    apiCall.mockRejectedValueOnce(failure());
    render(<AuthScreen {...props()} />);
    fill('Adresse e-mail', 'alice@example.test');
    fill('Mot de passe', 'x');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.getByRole('alert').closest('form')).not.toBeNull();
  });

  it('replaces the form by the boot’s failure and its retry button', async () => {
    const AuthScreen = await load();
    const given = props({ error: 'Le serveur est indisponible. Vérifiez son adresse.' });
    render(<AuthScreen {...given} />);
    expect(document.querySelector('form.stack-form')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    expect(given.reload).toHaveBeenCalledTimes(1);
  });
});

describe('the desktop’s server form and personal space', () => {
  it('changes the server and boots again', async () => {
    const shell = fakeShell({ configure_server: () => null });
    const AuthScreen = await load(shell);
    const given = props();
    render(<AuthScreen {...given} />);
    fill('Serveur de votre équipe', 'https://Temps.Autre.test/');
    await act(async () => fireEvent.submit(document.querySelector('form.connection-form')!));
    expect(shell.invoke).toHaveBeenCalledWith('configure_server', { serverUrl: 'https://Temps.Autre.test/' });
    expect(shell.invoke).not.toHaveBeenCalledWith('clear_session', expect.anything());
    expect(given.reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'ends a session still held for the former server, once the address is accepted',
      'https://nouveau.example.test',
      ['configure_server', 'clear_session', 'configure_server'],
      '',
    ],
    [
      'keeps the session when the address itself is refused',
      'http://nouveau.example.test',
      ['configure_server'],
      'Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet ordinateur.',
    ],
  ])('%s', async (_case, address, calls, shown) => {
    const order: string[] = [];
    let signedIn = true;
    const shell = fakeShell({
      clear_session: () => {
        order.push('clear_session');
        signedIn = false;
      },
      configure_server: (args) => {
        order.push('configure_server');
        if (String(args.serverUrl).startsWith('http:')) {
          throw 'Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet ordinateur.';
        }
        if (signedIn) throw 'Déconnectez-vous avant de changer de serveur.';
      },
    });
    const AuthScreen = await load(shell);
    const given = props({ error: 'Le serveur est indisponible.', connection: { ...CONNECTION, authenticated: true } });
    render(<AuthScreen {...given} />);
    fill('Serveur de votre équipe', address);
    await act(async () => fireEvent.submit(document.querySelector('form.connection-form')!));
    expect(order).toEqual(calls);
    expect(given.reload).toHaveBeenCalledTimes(shown === '' ? 1 : 0);
    if (shown !== '') expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toContain(shown);
  });

  it('shows refusals beside the desktop forms while the boot’s failure replaces the sign-in form', async () => {
    const shell = fakeShell({
      configure_server: () => {
        throw 'Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet ordinateur.';
      },
    });
    const AuthScreen = await load(shell);
    render(<AuthScreen {...props({ error: 'Le serveur est indisponible.' })} />);
    fill('Serveur de votre équipe', 'http://serveur.example.test');
    await act(async () => fireEvent.submit(document.querySelector('form.connection-form')!));
    const alerts = screen.getAllByRole('alert').map((alert) => alert.textContent);
    expect(alerts).toContain(
      'Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet ordinateur.',
    );
  });

  /** A desktop shell whose store commands are those of `store`, with the page's engine installed. */
  async function personalShell(store: FakeNativeStore) {
    const forward = (command: string) => (args: Record<string, unknown>) => store.invoke(command, args);
    const shell = fakeShell({
      offline_read: forward('offline_read'),
      offline_write: forward('offline_write'),
      set_local_mode: forward('set_local_mode'),
    });
    const AuthScreen = await load(shell);
    const bridge = await import('../../foundation/bridge');
    const { pageEngine } = await import('../../engine');
    bridge.installEngine(pageEngine);
    return { AuthScreen, bridge };
  }

  it('opens the personal space in the engine the API client uses, then boots again', async () => {
    const store = new FakeNativeStore();
    const { AuthScreen, bridge } = await personalShell(store);
    // The API client has already loaded the page's engine, in team mode.
    const engine = await bridge.loadLocalEngine();
    expect(engine.syncStatus().local).toBe(false);
    const given = props();
    render(<AuthScreen {...given} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Utiliser sur cet ordinateur' })));
    expect(store.localMode).toBe(true);
    expect((store.peek(true) as { session: { member: { name: string } } }).session.member.name).toBe('Moi');
    expect(engine.syncStatus().local).toBe(true);
    expect(given.reload).toHaveBeenCalledTimes(1);
  });

  it('shows the refusal of the personal space and does not boot again', async () => {
    const store = new FakeNativeStore();
    store.failNext('set_local_mode', 'Espace personnel indisponible.');
    const { AuthScreen } = await personalShell(store);
    const given = props();
    render(<AuthScreen {...given} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Utiliser sur cet ordinateur' })));
    expect(screen.getByRole('alert').textContent).toBe('Espace personnel indisponible.');
    expect(store.localMode).toBe(false);
    expect(given.reload).not.toHaveBeenCalled();
  });

  it('warns when the keychain is unavailable', async () => {
    const AuthScreen = await load(fakeShell());
    render(<AuthScreen {...props({ connection: { ...CONNECTION, persistent: false } })} />);
    expect(
      screen.getByText(
        'Le trousseau de cet ordinateur est indisponible. La connexion restera limitée à cette session.',
      ),
    ).toBeTruthy();
  });
});
