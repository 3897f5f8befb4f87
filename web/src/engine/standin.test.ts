// The engine against the stand-in server over real HTTP: the page's own API
// client, a native `api_request` played by the test, and the offline store.
// The server goes away (its port refuses connections, its state kept), the
// member works, the server comes back, and every change must reach it once.
import { beforeEach, describe, expect, it } from 'vitest';
import { createEngine, type Engine } from './engine';
import { FakeNativeStore } from '../testing/engine/fake-native';
import { installApiRequest, pageApiClient, withStandinBehindProxy, type Proxy } from '../testing/engine/native-http';
import { uuids } from '../testing/engine/world';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';

interface StandinRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  status: number | null;
}

interface Standin {
  url: string;
  port: number;
  close(): Promise<void>;
  hooks: {
    reset(options: { seed: boolean }): { fixture: Fixture };
    requests(): StandinRequest[];
    clearRequests(): void;
    faults(rules: unknown[]): void;
    clock(value: { now?: number | null; advance?: number }): { now: number };
    store: { entries: Array<Record<string, unknown> & { id: string; memberId: string }> };
  };
}

interface Fixture {
  password: string;
  alice: { id: string; email: string };
  site: { id: string; tasks: { id: string }[] };
}

// 2025-04-01T08:00:00Z, a Tuesday.
const T = 1_743_494_400;

let standin: Standin;
let fixture: Fixture;
let proxy: Proxy;

withStandinBehindProxy<Standin>((started, relay) => {
  standin = started;
  proxy = relay;
});

interface Desktop {
  store: FakeNativeStore;
  apiFetch: ApiRequest;
  windows: Engine[];
  /** The computer's clock (ms), moved by the test together with the server's. */
  clock: { ms: number };
  advance(seconds: number): void;
}

/** A desktop signed in to the stand-in: the page's API client over a played native side. */
async function desktop(windows = 1): Promise<Desktop> {
  const store = new FakeNativeStore();
  installApiRequest(store, () => proxy.origin);
  const apiFetch = await pageApiClient(() => store.invoke);
  const clock = { ms: T * 1000 + 400 };
  const engines = Array.from({ length: windows }, (_, i) =>
    createEngine({
      invoke: store.invoke,
      now: () => clock.ms,
      uuid: uuids(100 + i),
      localTimeZone: () => 'Europe/Paris',
    }),
  );
  await apiFetch('/auth/login', 'POST', { email: fixture.alice.email, password: fixture.password });
  return {
    store,
    apiFetch,
    windows: engines,
    clock,
    advance(seconds) {
      clock.ms += seconds * 1000;
      standin.hooks.clock({ advance: seconds });
    },
  };
}

/**
 * Lets the background uploads that each change started end while the server
 * is away; a pass still running when it comes back would answer the next
 * `flush` with its own (offline) outcome.
 */
async function awayUploadsEnded(engines: Engine[], apiFetch: ApiRequest): Promise<void> {
  for (const engine of engines) expect(await engine.flush(apiFetch)).toMatchObject({ outcome: 'offline' });
}

function syncRequests() {
  return standin.hooks
    .requests()
    .filter((request) => request.path.startsWith('/api/v1/sync/'))
    .map((request) => ({ path: request.path, status: request.status, key: request.headers['idempotency-key'] }));
}

function aliceEntries() {
  return standin.hooks.store.entries.filter((entry) => entry.memberId === fixture.alice.id);
}

beforeEach(async () => {
  await proxy.up().catch(() => undefined);
  fixture = standin.hooks.reset({ seed: true }).fixture;
  standin.hooks.clock({ now: T });
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

describe('with the stand-in server going away and coming back', () => {
  it('delivers a timer worked offline and a manual entry exactly once', async () => {
    const {
      store,
      apiFetch,
      windows: [engine],
      advance,
    } = await desktop();
    await engine.nativeRequest(apiFetch, '/me');
    await engine.nativeRequest(apiFetch, '/projects');
    expect(await engine.nativeRequest(apiFetch, '/timer')).toMatchObject({ timer: null });

    await proxy.down();
    const request = (path: string, body: unknown, key?: string) =>
      engine.nativeRequest(apiFetch, path, 'POST', body, key) as Promise<TimeEntry>;
    const started = await request('/timer/start', {
      projectId: fixture.site.id,
      taskId: fixture.site.tasks[0].id,
      description: 'Maquettes',
    });
    advance(25 * 60);
    const paused = await request('/timer/pause', { version: started.version });
    advance(5 * 60);
    await request('/timer/stop', { version: paused.version });
    const manual = await request(
      '/time-entries',
      {
        projectId: fixture.site.id,
        kind: 'duration',
        workDate: '2025-04-01',
        duration: '1h30',
        description: 'Réunion',
      },
      'form-key-1',
    );
    expect(await engine.nativeRequest(apiFetch, '/time-entries?memberId=me')).toMatchObject({ total: 2 });
    expect(engine.syncStatus()).toMatchObject({ offline: true, pending: 2 });
    expect(syncRequests()).toEqual([]);

    const queued = (store.peek(false) as LocalDocument).pending.map((item) => item.mutationId);

    await awayUploadsEnded([engine], apiFetch);
    await proxy.up();
    expect(await engine.flush(apiFetch)).toMatchObject({ outcome: 'done', uploaded: 2, pending: 0 });
    expect((store.peek(false) as LocalDocument).pending).toEqual([]);

    expect(syncRequests()).toEqual([
      { path: '/api/v1/sync/time-entry', status: 200, key: queued[0] },
      { path: '/api/v1/sync/import', status: 200, key: queued[1] },
    ]);
    const entries = aliceEntries();
    expect(entries).toHaveLength(2);
    const timer = entries.find((entry) => entry.id === started.id);
    expect(timer).toMatchObject({
      state: 'finished',
      seconds: 25 * 60,
      segments: [{ startedAt: T, endedAt: T + 25 * 60 }],
    });
    expect(entries.find((entry) => entry.id !== started.id)).toMatchObject({
      kind: 'duration',
      seconds: 5400,
      workDate: '2025-04-01',
      description: 'Réunion',
    });

    // The computer's copy now holds what the server holds.
    await engine.nativeRequest(apiFetch, '/time-entries?memberId=me');
    const local = (store.peek(false) as LocalDocument).entries.filter((entry) => entry.state !== 'deleted');
    expect(local.map((entry) => [entry.id, entry.version]).sort()).toEqual(
      entries.map((entry) => [entry.id, entry.version]).sort(),
    );
    expect(manual.id).toBe('form-key-1');
  });

  it('uploads a pause before a meeting entered inside it, so the server accepts both', async () => {
    const {
      store,
      apiFetch,
      windows: [first, second],
      advance,
    } = await desktop(2);
    await first.nativeRequest(apiFetch, '/me');
    await first.nativeRequest(apiFetch, '/projects');
    const started = (await first.nativeRequest(apiFetch, '/timer/start', 'POST', {
      projectId: fixture.site.id,
    })) as TimeEntry;
    expect(await first.flush(apiFetch)).toMatchObject({ outcome: 'done' });
    expect(aliceEntries()).toMatchObject([{ id: started.id, state: 'running' }]);

    await proxy.down();
    advance(30 * 60);
    const paused = (await second.nativeRequest(apiFetch, '/timer/pause', 'POST', {
      version: started.version,
    })) as TimeEntry;
    advance(90 * 60);
    const iso = (seconds: number) => new Date(seconds * 1000).toISOString();
    const meeting = (await first.nativeRequest(
      apiFetch,
      '/time-entries',
      'POST',
      {
        projectId: fixture.site.id,
        kind: 'interval',
        startedAt: iso(T + 40 * 60),
        endedAt: iso(T + 100 * 60),
        description: 'Réunion',
      },
      'meeting-key',
    )) as TimeEntry;
    advance(10 * 60);
    await second.nativeRequest(apiFetch, '/timer/stop', 'POST', { version: paused.version });
    await awayUploadsEnded([first, second], apiFetch);
    await proxy.up();

    const results = await Promise.all([first, second].map((engine) => engine.flush(apiFetch)));
    expect(results.map((result) => result.outcome)).toEqual(['done', 'done']);
    expect(store.peek(false)).toMatchObject({ pending: [], conflict: '' });
    expect(syncRequests().every((request) => request.status === 200)).toBe(true);
    const entries = aliceEntries();
    expect(entries.find((entry) => entry.id === started.id)).toMatchObject({ state: 'finished', seconds: 30 * 60 });
    expect(entries.find((entry) => entry.id !== started.id)).toMatchObject({
      kind: 'interval',
      seconds: 60 * 60,
      description: 'Réunion',
    });
    expect(meeting.id).toBe('meeting-key');
  });

  it('recognises an upload whose answer was lost, from both windows at once', async () => {
    const { apiFetch, windows, advance } = await desktop(2);
    const [first, second] = windows;
    await first.nativeRequest(apiFetch, '/me');
    await first.nativeRequest(apiFetch, '/projects');
    await proxy.down();
    const started = (await first.nativeRequest(apiFetch, '/timer/start', 'POST', {
      projectId: fixture.site.id,
    })) as TimeEntry;
    advance(600);
    await second.nativeRequest(apiFetch, '/timer/stop', 'POST', { version: started.version });
    await awayUploadsEnded(windows, apiFetch);
    await proxy.up();
    // The server applies the upload but the connection breaks before its answer.
    standin.hooks.faults([{ path: '/api/v1/sync/time-entry', dropAfterBytes: 0, times: 1 }]);
    expect(await first.flush(apiFetch)).toMatchObject({ outcome: 'offline' });
    const results = await Promise.all(windows.map((engine) => engine.flush(apiFetch)));
    expect(results.map((result) => result.outcome)).toEqual(['done', 'done']);

    const entries = aliceEntries();
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ id: started.id, state: 'finished', seconds: 600, version: 1 });
    const sent = syncRequests();
    expect(new Set(sent.map((request) => request.key)).size).toBe(1);
    expect(sent.every((request) => request.status === 200)).toBe(true);
  });
});
