// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LocalEngine } from './bridge';
import { fakeShell, loadPage, type FakeShell } from '../testing/shell';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const UNREADABLE = 'Le serveur a renvoyé une réponse illisible. Vérifiez son adresse.';
const FAILED = 'L’action a échoué.';

type FetchCall = [string, RequestInit];

function stubFetch(status: number, body: string | null) {
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

function fetchCall(fetch: ReturnType<typeof stubFetch>, index = 0): FetchCall {
  return fetch.mock.calls[index] as FetchCall;
}

function headersOf(init: RequestInit): Record<string, string> {
  return { ...(init.headers as Record<string, string>) };
}

/** A desktop shell whose `api_request` answers the given pair and records its arguments. */
function nativeServer(status: number, body: string) {
  return fakeShell({ api_request: () => ({ status, body }) });
}

/** A stand-in for the page's engine with the given operations. */
function engineWith(operations: Partial<LocalEngine>): LocalEngine {
  return {
    setMode: vi.fn(),
    syncStatus: vi.fn(),
    nativeRequest: vi.fn(),
    takeLocalFile: vi.fn(),
    ...operations,
  } as LocalEngine;
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('the promise resolved');
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

describe('apiFetch in a browser', () => {
  it('fetches a GET on the same origin with a fresh key and no body or content type', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{"member":1}');
    await expect(api.apiCall('/me')).resolves.toEqual({ member: 1 });
    const [url, init] = fetchCall(fetch);
    expect(url).toBe('/api/v1/me');
    expect(init.method).toBe('GET');
    expect(init.credentials).toBe('same-origin');
    expect('body' in init).toBe(false);
    const headers = headersOf(init);
    expect(Object.keys(headers)).toEqual(['Idempotency-Key']);
    expect(headers['Idempotency-Key']).toMatch(UUID_V4);
  });

  it('sends the CSRF token once one is stored, and stops when it is emptied', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{}');
    api.setCsrfToken('csrf-1');
    await api.apiFetch('/projects');
    api.setCsrfToken('');
    await api.apiFetch('/projects');
    expect(headersOf(fetchCall(fetch, 0)[1])['X-CSRF-Token']).toBe('csrf-1');
    expect('X-CSRF-Token' in headersOf(fetchCall(fetch, 1)[1])).toBe(false);
  });

  it.each([
    ['an object', { name: 'A' }, '{"name":"A"}'],
    ['null', null, 'null'],
    ['false', false, 'false'],
    ['a text', '', '""'],
  ])('sends a body of %s as JSON with the JSON content type', async (_label, body, text) => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{}');
    await api.apiFetch('/projects', 'POST', body);
    const init = fetchCall(fetch)[1];
    expect(init.body).toBe(text);
    expect(headersOf(init)['Content-Type']).toBe('application/json');
  });

  it('sends neither body nor content type when the body is absent', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{}');
    await api.apiFetch('/timer/stop', 'POST');
    const init = fetchCall(fetch)[1];
    expect('body' in init).toBe(false);
    expect('Content-Type' in headersOf(init)).toBe(false);
  });

  it('never gives a GET a body, which the browser would refuse', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{}');
    await api.apiFetch('/time-entries', 'GET', { ignored: true });
    const init = fetchCall(fetch)[1];
    expect('body' in init).toBe(false);
    expect('Content-Type' in headersOf(init)).toBe(false);
  });

  it('makes a new key per request unless the caller gives one, the empty text included', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{}');
    await api.apiFetch('/notes', 'POST', {});
    await api.apiFetch('/notes', 'POST', {});
    await api.apiFetch('/notes', 'POST', {}, 'form-key');
    await api.apiFetch('/notes', 'POST', {}, 'form-key');
    await api.apiFetch('/notes', 'POST', {}, '');
    await api.apiFetch('/notes', 'POST', {}, null);
    const keys = fetch.mock.calls.map((call) => headersOf(call[1] as RequestInit)['Idempotency-Key']);
    expect(keys[0]).toMatch(UUID_V4);
    expect(keys[1]).toMatch(UUID_V4);
    expect(keys[0]).not.toBe(keys[1]);
    expect(keys.slice(2, 5)).toEqual(['form-key', 'form-key', '']);
    expect(keys[5]).toMatch(UUID_V4);
  });

  it('still makes version-4 keys where crypto.randomUUID is missing (plain HTTP)', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{}');
    vi.stubGlobal('crypto', {
      getRandomValues: <T extends ArrayBufferView>(array: T) => {
        new Uint8Array(array.buffer).fill(0xff);
        return array;
      },
    });
    await api.apiFetch('/me');
    expect(headersOf(fetchCall(fetch)[1])['Idempotency-Key']).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  });

  it('passes a network failure through without a status', async () => {
    const { api } = await loadPage(null);
    const failure = new TypeError('Failed to fetch');
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(failure)),
    );
    const error = await failureOf(api.apiFetch('/me'));
    expect(error).toBe(failure);
    expect('status' in (error as object)).toBe(false);
  });

  it('reads a 204 answer with an empty body as unreadable', async () => {
    const { api } = await loadPage(null);
    stubFetch(204, null);
    const error = await failureOf(api.apiFetch('/notes/1', 'DELETE'));
    expect(error).toBeInstanceOf(api.ApiError);
    expect(error).toMatchObject({ status: 204, message: UNREADABLE });
  });
});

describe('apiFetch in the desktop', () => {
  it('hands exactly path, method, body text and key to api_request', async () => {
    const shell = nativeServer(200, '{"ok":true}');
    const { api } = await loadPage(shell);
    const fetch = stubFetch(500, '');
    api.setCsrfToken('never-sent');
    await expect(api.apiFetch('/me')).resolves.toEqual({ ok: true });
    await api.apiFetch('/projects', 'POST', null, 'key-1');
    await api.apiFetch('/timer/stop', 'POST');
    await api.apiFetch('/projects', 'POST', { name: 'A' });
    const args = shell.invoke.mock.calls.map((call) => call[1] as Record<string, unknown>);
    expect(shell.invoke.mock.calls.every((call) => call[0] === 'api_request')).toBe(true);
    expect(args.map((arg) => Object.keys(arg).sort())).toEqual(
      Array(4).fill(['body', 'idempotencyKey', 'method', 'path']),
    );
    expect(args[0]).toMatchObject({ path: '/api/v1/me', method: 'GET', body: null });
    expect(args[0].idempotencyKey).toMatch(UUID_V4);
    expect(args[1]).toEqual({ path: '/api/v1/projects', method: 'POST', body: 'null', idempotencyKey: 'key-1' });
    expect(args[2]).toMatchObject({ path: '/api/v1/timer/stop', body: null });
    expect(args[3]).toMatchObject({ body: '{"name":"A"}' });
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each(['Requête Corvalen invalide.', 'Le serveur est injoignable.'])(
    'passes the native refusal %j through as bare text without status',
    async (message) => {
      const shell = fakeShell({
        api_request: () => {
          throw message;
        },
      });
      const { api } = await loadPage(shell);
      await expect(api.apiFetch('/../secret')).rejects.toBe(message);
    },
  );
});

describe('answers', () => {
  // [status, body, expected result or [status, French text] of the ApiError]
  const cases: Array<[number, string, { value: unknown } | { error: [number, string] }]> = [
    [200, '{"a":1}', { value: { a: 1 } }],
    [201, '[1,2]', { value: [1, 2] }],
    [200, 'null', { value: null }],
    [200, '"text"', { value: 'text' }],
    [299, '7', { value: 7 }],
    [200, '', { error: [200, UNREADABLE] }],
    [200, '<html></html>', { error: [200, UNREADABLE] }],
    [502, 'Bad gateway', { error: [502, UNREADABLE] }],
    [500, 'null', { error: [500, FAILED] }],
    [400, '{}', { error: [400, FAILED] }],
    [400, '{"message":null}', { error: [400, FAILED] }],
    [400, '["Ce projet est archivé."]', { error: [400, FAILED] }],
    [400, '"Ce projet est archivé."', { error: [400, FAILED] }],
    [300, '{"ok":true}', { error: [300, FAILED] }],
    [409, '{"message":"Ce projet est archivé."}', { error: [409, 'Ce projet est archivé.'] }],
    [422, '{"message":"Unknown to the dictionary"}', { error: [422, 'Unknown to the dictionary'] }],
  ];

  describe.each([
    ['browser', false],
    ['desktop', true],
  ])('in the %s', (_road, desktop) => {
    it.each(cases)('status %i with body %j', async (status, body, outcome) => {
      const shell = desktop ? nativeServer(status, body) : null;
      const { api, i18n } = await loadPage(shell, 'en');
      if (!desktop) stubFetch(status, body);
      const request = api.apiFetch('/projects');
      if ('value' in outcome) {
        await expect(request).resolves.toEqual(outcome.value);
        return;
      }
      const error = await failureOf(request);
      expect(error).toBeInstanceOf(api.ApiError);
      expect(error).toBeInstanceOf(Error);
      expect(error).toMatchObject({ status: outcome.error[0], message: i18n.translate(outcome.error[1]) });
    });
  });

  it('translates a server message that the dictionary knows', async () => {
    const { api } = await loadPage(null, 'en');
    stubFetch(409, '{"message":"Ce projet est archivé."}');
    await expect(api.apiFetch('/projects/1', 'PATCH', {})).rejects.toMatchObject({
      status: 409,
      message: 'This project is archived.',
    });
  });

  it('reads a status below 200 as a failure', async () => {
    const { api } = await loadPage(nativeServer(101, '{}'));
    await expect(api.apiFetch('/me')).rejects.toMatchObject({ status: 101, message: FAILED });
  });
});

describe('apiCall', () => {
  it('hands every desktop request to the engine with apiFetch first', async () => {
    const nativeRequest = vi.fn(async () => ({ answered: 'locally' }));
    const { api, bridge } = await loadPage(fakeShell());
    bridge.installEngine(() => engineWith({ nativeRequest }));
    await expect(api.apiCall('/timer/start', 'POST', { projectId: 'p' }, 'k')).resolves.toEqual({
      answered: 'locally',
    });
    await api.apiCall('/me');
    expect(nativeRequest.mock.calls).toEqual([
      [api.apiFetch, '/timer/start', 'POST', { projectId: 'p' }, 'k'],
      [api.apiFetch, '/me', 'GET', undefined, undefined],
    ]);
  });

  it('goes straight to the server in a browser', async () => {
    const { api } = await loadPage(null);
    const fetch = stubFetch(200, '{"required":false}');
    await expect(api.apiCall('/setup')).resolves.toEqual({ required: false });
    expect(fetchCall(fetch)[0]).toBe('/api/v1/setup');
  });
});

describe('download', () => {
  it('saves a file prepared on the computer under its own name', async () => {
    const takeLocalFile = vi.fn(() => ({ filename: 'corvalen-2025-03.csv', bytes: new Uint8Array([0, 59, 255]) }));
    const shell = fakeShell({ save_local_file: () => null });
    const { api, bridge } = await loadPage(shell);
    bridge.installEngine(() => engineWith({ takeLocalFile }));
    await api.download('local:1234', 'ignored.csv');
    expect(takeLocalFile).toHaveBeenCalledWith('local:1234');
    expect(shell.invoke.mock.calls).toEqual([
      ['save_local_file', { filename: 'corvalen-2025-03.csv', bytes: [0, 59, 255] }],
    ]);
  });

  it('saves nothing when the prepared file is gone', async () => {
    const gone = new Error('Préparez à nouveau le téléchargement local.');
    const shell = fakeShell({ save_local_file: () => null });
    const { api, bridge } = await loadPage(shell);
    bridge.installEngine(() =>
      engineWith({
        takeLocalFile: () => {
          throw gone;
        },
      }),
    );
    await expect(api.download('local:1234', 'x.csv')).rejects.toBe(gone);
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it('hands a server file to download_file in the desktop and passes its refusal on', async () => {
    const shell = fakeShell({
      download_file: (args) => {
        if (args.filename === 'refused.pdf') throw 'Reconnectez-vous pour télécharger ce fichier.';
        return null;
      },
    });
    const { api } = await loadPage(shell);
    const fetch = stubFetch(200, '');
    await expect(api.download('/api/v1/exports/abc', 'corvalen-2025-03.pdf')).resolves.toBeUndefined();
    await expect(api.download('/api/v1/exports/abc', 'refused.pdf')).rejects.toBe(
      'Reconnectez-vous pour télécharger ce fichier.',
    );
    expect(shell.invoke.mock.calls[0]).toEqual([
      'download_file',
      { path: '/api/v1/exports/abc', filename: 'corvalen-2025-03.pdf' },
    ]);
    expect(fetch).not.toHaveBeenCalled();
  });

  describe('in a browser', () => {
    beforeEach(() => {
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('clicks a detached link to a temporary URL and revokes it 30 s later', async () => {
      const { api } = await loadPage(null);
      const fetch = stubFetch(200, 'a;b\n');
      const createObjectURL = vi.fn(() => 'blob:fake');
      const revokeObjectURL = vi.fn();
      vi.stubGlobal('URL', Object.assign(URL, { createObjectURL, revokeObjectURL }));
      const clicked: Array<{ href: string; download: string; attached: boolean }> = [];
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push({ href: this.href, download: this.download, attached: this.isConnected });
      });
      api.setCsrfToken('csrf');
      await api.download('/api/v1/exports/abc', 'corvalen-2025-03.csv');
      expect(fetch.mock.calls).toEqual([['/api/v1/exports/abc', { credentials: 'same-origin' }]]);
      expect(await (createObjectURL.mock.calls[0] as unknown as [Blob])[0].text()).toBe('a;b\n');
      expect(clicked).toEqual([{ href: 'blob:fake', download: 'corvalen-2025-03.csv', attached: false }]);
      vi.advanceTimersByTime(29_999);
      expect(revokeObjectURL).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revokeObjectURL).toHaveBeenCalledWith('blob:fake');
    });

    it('throws the server message untranslated and without status', async () => {
      const { api } = await loadPage(null, 'en');
      stubFetch(404, '{"message":"Ce projet est archivé."}');
      const error = await failureOf(api.download('/api/v1/exports/gone', 'x.csv'));
      expect(error).toBeInstanceOf(Error);
      expect(error).not.toBeInstanceOf(api.ApiError);
      expect((error as Error).message).toBe('Ce projet est archivé.');
      expect('status' in (error as object)).toBe(false);
    });

    it('throws the JSON reading error for a failure that is not JSON', async () => {
      const { api } = await loadPage(null);
      stubFetch(502, '<html>');
      await expect(api.download('/api/v1/exports/x', 'x.csv')).rejects.toBeInstanceOf(SyntaxError);
    });
  });
});

describe('watchChanges in the desktop', () => {
  function recorder() {
    const log: string[] = [];
    return {
      log,
      change: () => log.push('change'),
      connection: (online: boolean) => log.push(online ? 'online' : 'offline'),
    };
  }

  let shell: FakeShell;
  beforeEach(() => {
    shell = fakeShell({ watch_events: () => null });
  });

  it('watches the server and the other window in a team space', async () => {
    const { api } = await loadPage(shell);
    const { log, change, connection } = recorder();
    const stop = await api.watchChanges(change, connection);
    expect(shell.invoke.mock.calls).toEqual([['watch_events', {}]]);
    expect(log).toEqual([]);

    shell.emit('server-change');
    shell.emit('server-connection', false);
    shell.emit('server-connection', true);
    shell.emit('local-change');
    expect(log).toEqual(['online', 'change', 'offline', 'online', 'change']);

    stop();
    expect(['local-change', 'server-change', 'server-connection'].map((event) => shell.listeners(event))).toEqual([
      0, 0, 0,
    ]);
    shell.emit('server-change');
    expect(log).toHaveLength(5);
  });

  it('in the personal space reports online at once and starts no relay', async () => {
    const { api, bridge } = await loadPage(shell);
    bridge.applyLocalMode(true);
    const { log, change, connection } = recorder();
    const stop = await api.watchChanges(change, connection);
    expect(log).toEqual(['online']);
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(shell.listen.mock.calls.map((call) => call[0])).toEqual(['local-change']);

    shell.emit('local-change');
    expect(log).toEqual(['online', 'online', 'change']);
    stop();
    expect(shell.listeners('local-change')).toBe(0);
  });

  it('rejects with the native message when signed out and leaves no subscription behind', async () => {
    const signedOut = fakeShell({
      watch_events: () => {
        throw 'Connectez-vous pour synchroniser le chronomètre.';
      },
    });
    const { api } = await loadPage(signedOut);
    const { log, change, connection } = recorder();
    await expect(api.watchChanges(change, connection)).rejects.toBe('Connectez-vous pour synchroniser le chronomètre.');
    expect(['local-change', 'server-change', 'server-connection'].map((event) => signedOut.listeners(event))).toEqual([
      0, 0, 0,
    ]);
    signedOut.emit('server-change');
    expect(log).toEqual([]);
  });
});

describe('watchChanges in a browser', () => {
  class FakeEventSource extends EventTarget {
    static readonly CLOSED = 2;
    static opened: FakeEventSource[] = [];
    closed = false;
    readyState = 0;
    constructor(
      readonly url: string,
      readonly init?: EventSourceInit,
    ) {
      super();
      FakeEventSource.opened.push(this);
    }
    close() {
      this.closed = true;
    }
  }

  it('follows the server-sent events on /api/v1/events', async () => {
    FakeEventSource.opened = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    const { api } = await loadPage(null);
    const log: string[] = [];
    const stop = await api.watchChanges(
      () => log.push('change'),
      (online) => log.push(online ? 'online' : 'offline'),
    );
    const [source] = FakeEventSource.opened;
    expect(FakeEventSource.opened).toHaveLength(1);
    expect(source.url).toBe('/api/v1/events');
    expect(source.init?.withCredentials ?? false).toBe(false);

    source.dispatchEvent(new Event('connected'));
    source.dispatchEvent(new Event('error'));
    source.dispatchEvent(new Event('change'));
    source.dispatchEvent(new Event('message'));
    expect(log).toEqual(['online', 'change', 'offline', 'online', 'change']);

    expect(source.closed).toBe(false);
    stop();
    expect(source.closed).toBe(true);
  });

  it('opens a new source, with a growing delay, after the browser closed one for good', async () => {
    vi.useFakeTimers();
    try {
      FakeEventSource.opened = [];
      vi.stubGlobal('EventSource', FakeEventSource);
      const { api } = await loadPage(null);
      const log: string[] = [];
      const stop = await api.watchChanges(
        () => log.push('change'),
        (online) => log.push(online ? 'online' : 'offline'),
      );
      // A network error while connecting: the browser retries by itself.
      FakeEventSource.opened[0].dispatchEvent(new Event('error'));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakeEventSource.opened).toHaveLength(1);
      // Answers that are not 200 close the source: 1 s, then 2 s, then 4 s later a new one.
      const closeLatest = () => {
        const latest = FakeEventSource.opened.at(-1)!;
        latest.readyState = FakeEventSource.CLOSED;
        latest.dispatchEvent(new Event('error'));
      };
      const delays: number[] = [];
      for (let round = 0; round < 3; round++) {
        closeLatest();
        const before = FakeEventSource.opened.length;
        let waited = 0;
        while (FakeEventSource.opened.length === before) {
          await vi.advanceTimersByTimeAsync(250);
          waited += 250;
        }
        delays.push(waited);
      }
      expect(delays).toEqual([1000, 2000, 4000]);
      // A connection resets the delay; stopping cancels a pending attempt.
      FakeEventSource.opened.at(-1)!.dispatchEvent(new Event('connected'));
      closeLatest();
      stop();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakeEventSource.opened).toHaveLength(4);
      expect(FakeEventSource.opened.at(-1)!.closed).toBe(true);
      expect(log.filter((entry) => entry === 'offline')).toHaveLength(5);
      expect(log.slice(-3)).toEqual(['online', 'change', 'offline']);
    } finally {
      vi.useRealTimers();
    }
  });
});
