// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, loadPage } from '../testing/shell';

function engineModule() {
  return {
    setMode: vi.fn(),
    syncStatus: vi.fn(() => ({ local: true, offline: true, pending: 3, conflict: 'Conflit' })),
    nativeRequest: vi.fn(async (..._args: unknown[]) => 'request'),
    flush: vi.fn(async (..._args: unknown[]) => undefined),
    importPersonal: vi.fn(async (..._args: unknown[]) => 4),
    startPersonal: vi.fn(async (..._args: unknown[]) => undefined),
    leavePersonal: vi.fn(async (..._args: unknown[]) => undefined),
    pendingBackup: vi.fn(async (..._args: unknown[]) => 'null'),
    archiveConflict: vi.fn(async (..._args: unknown[]) => undefined),
    takeLocalFile: vi.fn(),
  };
}

afterEach(() => {
  vi.restoreAllMocks();
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

describe('the desktop flag', () => {
  it.each([
    ['no shell object', null, false],
    ['a shell that says desktop true', { desktop: true }, true],
    ['a shell whose flag is only truthy', { desktop: 'yes' }, false],
  ])('with %s it is %s', async (_label, shell, expected) => {
    const { bridge } = await loadPage(shell as never);
    expect(bridge.isDesktop).toBe(expected);
  });

  it('is read once, when the script loads', async () => {
    const { bridge } = await loadPage(null);
    (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__ = fakeShell();
    expect(bridge.isDesktop).toBe(false);
  });

  it('makes invoke and listen reject clearly in a browser', async () => {
    const { bridge } = await loadPage(null);
    await expect(bridge.invoke('get_connection')).rejects.toThrow(/get_connection/);
    await expect(bridge.listen('session-changed', () => {})).rejects.toThrow(/session-changed/);
  });
});

describe('the shell interface', () => {
  it('hands command arguments over and rejects with the bare message text', async () => {
    const shell = fakeShell({
      configure_server: (args) => {
        if (args.serverUrl === 'ftp://x') throw 'Adresse du serveur invalide.';
        return null;
      },
      toggle_widget: () => null,
      show_main: () => null,
    });
    const { bridge } = await loadPage(shell);
    await expect(bridge.configureServer('https://time.example.org')).resolves.toBeNull();
    await expect(bridge.configureServer('ftp://x')).rejects.toBe('Adresse du serveur invalide.');
    await bridge.toggleWidget();
    await bridge.showMain();
    expect(shell.invoke.mock.calls).toEqual([
      ['configure_server', { serverUrl: 'https://time.example.org' }],
      ['configure_server', { serverUrl: 'ftp://x' }],
      ['toggle_widget', {}],
      ['show_main', {}],
    ]);
  });

  it('subscribes to session changes only in the desktop', async () => {
    const shell = fakeShell();
    const { bridge } = await loadPage(shell);
    const handler = vi.fn();
    const stop = await bridge.onSessionChanged(handler);
    shell.emit('session-changed');
    expect(handler).toHaveBeenCalledWith({ event: 'session-changed', payload: null });
    stop();
    expect(shell.listeners('session-changed')).toBe(0);

    const browser = await loadPage(null);
    const noop = await browser.bridge.onSessionChanged(handler);
    expect(typeof noop).toBe('function');
    noop();
  });
});

describe('getConnection', () => {
  it('makes the browser record itself, without local flag', async () => {
    const { bridge } = await loadPage(null);
    await expect(bridge.getConnection()).resolves.toStrictEqual({
      serverUrl: window.location.origin,
      authenticated: false,
      persistent: true,
      widget: false,
    });
  });

  it.each([
    [{ local: true }, true],
    [{ local: false }, false],
    [{}, false],
  ])('in the desktop answers the native record and follows its local flag (%j)', async (extra, local) => {
    const record = { serverUrl: 'https://t.example', authenticated: true, persistent: true, widget: false, ...extra };
    const { bridge } = await loadPage(fakeShell({ get_connection: () => record }));
    bridge.applyLocalMode(!local);
    await expect(bridge.getConnection()).resolves.toEqual(record);
    expect(bridge.getSyncStatus().local).toBe(local);
  });
});

describe('the local engine loader', () => {
  it('answers a status from the local-mode flag before the engine is loaded, without loading it', async () => {
    const factory = vi.fn(engineModule);
    const { bridge } = await loadPage(fakeShell());
    bridge.installEngine(factory);
    expect(bridge.getSyncStatus()).toEqual({ local: false, offline: false, pending: 0, conflict: '' });
    bridge.applyLocalMode(true);
    expect(bridge.getSyncStatus()).toEqual({ local: true, offline: false, pending: 0, conflict: '' });
    expect(factory).not.toHaveBeenCalled();
  });

  it('loads the engine once for concurrent callers and hands it the current mode', async () => {
    const engine = engineModule();
    const factory = vi.fn(() => engine);
    const { bridge } = await loadPage(fakeShell());
    bridge.installEngine(factory);
    bridge.applyLocalMode(true);
    const [first, second] = await Promise.all([bridge.loadLocalEngine(), bridge.loadLocalEngine()]);
    expect(first).toBe(second);
    expect(await bridge.loadLocalEngine()).toBe(first);
    expect(factory).toHaveBeenCalledTimes(1);
    expect(engine.setMode.mock.calls).toEqual([[true]]);

    bridge.applyLocalMode(false);
    expect(engine.setMode.mock.calls).toEqual([[true], [false]]);
    expect(bridge.getSyncStatus()).toEqual({ local: true, offline: true, pending: 3, conflict: 'Conflit' });
  });

  it('hands every caller the installed engine itself, so each call reaches it as made', async () => {
    const engine = engineModule();
    const { bridge, api } = await loadPage(fakeShell());
    bridge.installEngine(() => engine);
    const forward = (await bridge.loadLocalEngine()) as unknown as Record<
      string,
      (...args: unknown[]) => Promise<unknown>
    >;
    await expect(forward.nativeRequest(api.apiFetch, '/me', 'GET', undefined, 'k')).resolves.toBe('request');
    await expect(forward.flush(api.apiFetch)).resolves.toBeUndefined();
    await expect(forward.importPersonal(api.apiFetch, { p1: 't1' })).resolves.toBe(4);
    await forward.startPersonal('Ana');
    await forward.leavePersonal();
    await expect(forward.pendingBackup()).resolves.toBe('null');
    await forward.archiveConflict();
    expect(engine.nativeRequest.mock.calls).toEqual([[api.apiFetch, '/me', 'GET', undefined, 'k']]);
    expect(engine.flush.mock.calls).toEqual([[api.apiFetch]]);
    expect(engine.importPersonal.mock.calls).toEqual([[api.apiFetch, { p1: 't1' }]]);
    expect(engine.startPersonal.mock.calls).toEqual([['Ana']]);
    expect(engine.leavePersonal.mock.calls).toEqual([[]]);
    expect(engine.pendingBackup.mock.calls).toEqual([[]]);
    expect(engine.archiveConflict.mock.calls).toEqual([[]]);
  });

  it('stays failed for the life of the page when the load fails', async () => {
    const factory = vi.fn(() => {
      throw new Error('chunk missing');
    });
    const { bridge } = await loadPage(fakeShell());
    bridge.installEngine(factory);
    const first = await bridge.loadLocalEngine().catch((error: unknown) => error);
    expect(first).toBeInstanceOf(Error);
    await expect(bridge.loadLocalEngine()).rejects.toBe(first);
    await expect(bridge.loadLocalEngine()).rejects.toBe(first);
    expect(factory).toHaveBeenCalledTimes(1);
    expect(bridge.getSyncStatus()).toEqual({ local: false, offline: false, pending: 0, conflict: '' });
  });
});
