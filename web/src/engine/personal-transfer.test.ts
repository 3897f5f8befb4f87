// The transfer of the personal space into a team account, against the
// stand-in server over real HTTP: the page's own API client, a native
// `api_request` played by the test, and the personal store.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createEngine, type Engine } from './engine';
import { FakeNativeStore } from '../testing/engine/fake-native';
import {
  installApiRequest,
  startStandinServer,
  withStandinBehindProxy,
  type Proxy,
} from '../testing/engine/native-http';
import { rejection, uuids } from '../testing/engine/world';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';

interface StandinRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  status: number | null;
}

type ServerEntry = Record<string, unknown> & { id: string; memberId: string };

interface Standin {
  port: number;
  close(): Promise<void>;
  hooks: {
    reset(options: { seed: boolean }): { fixture: Fixture };
    seed(data: object): unknown;
    requests(): StandinRequest[];
    clearRequests(): void;
    faults(rules: unknown[]): void;
    clock(value: { now?: number | null; advance?: number }): { now: number };
    store: { entries: ServerEntry[] };
  };
}

interface Fixture {
  password: string;
  alice: { id: string; email: string };
  marc: { id: string; email: string };
  site: { id: string };
  support: { id: string };
}

// 2025-04-01T08:00:00Z, 10:00 in Paris.
const T = 1_743_494_400;
const HOUR = 3600;
const OVERLAP = 'Ce temps chevauche un temps du serveur. Vos données locales sont conservées.';

let standin: Standin;
let fixture: Fixture;
let proxy: Proxy;

withStandinBehindProxy<Standin>((started, relay) => {
  standin = started;
  proxy = relay;
});

beforeEach(() => {
  fixture = standin.hooks.reset({ seed: true }).fixture;
  standin.hooks.clock({ now: T });
  delete (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__;
});

interface Computer {
  store: FakeNativeStore;
  engine: Engine;
  apiFetch: ApiRequest;
  clock: { ms: number };
  /** Points the native side at another server (as a change of the server address does). */
  connectTo(origin: string): void;
  signIn(email: string): Promise<void>;
  /** A call made in the personal space. */
  /** A call made in the personal space; the tests read only entries and the ids of projects. */
  personal(method: string, path: string, body?: unknown): Promise<TimeEntry>;
  doc(): LocalDocument;
}

/** One window of the desktop, with a personal space and the API client of the page. */
async function computer(): Promise<Computer> {
  const store = new FakeNativeStore();
  let origin = proxy.origin;
  installApiRequest(store, () => origin);
  store.serverUrl = origin;
  vi.resetModules();
  (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__ = {
    desktop: true,
    invoke: store.invoke,
    listen: async () => () => undefined,
  };
  const api = await import('../foundation/api');
  const clock = { ms: (T - 5 * HOUR) * 1000 };
  const engine = createEngine({
    invoke: store.invoke,
    now: () => clock.ms,
    uuid: uuids(5),
    localTimeZone: () => 'Europe/Paris',
  });
  await engine.startPersonal('Jeanne Roux');
  return {
    store,
    engine,
    apiFetch: api.apiFetch,
    clock,
    connectTo(next) {
      origin = next;
      store.serverUrl = next;
      store.token = null;
    },
    async signIn(email) {
      await engine.leavePersonal();
      await api.apiFetch('/auth/login', 'POST', { email, password: fixture.password });
    },
    async personal(method, path, body) {
      engine.setMode(true);
      try {
        return (await engine.nativeRequest(api.apiFetch, path, method, body)) as TimeEntry;
      } finally {
        engine.setMode(false);
      }
    },
    doc: () => store.peek(true) as LocalDocument,
  };
}

interface Work {
  timer: TimeEntry;
  early: TimeEntry;
  late: TimeEntry;
  duration: TimeEntry;
  elsewhere: TimeEntry;
  mapping: Record<string, string>;
}

/**
 * Newest first: a 90-minute duration, another project's duration (not
 * mapped), an interval 07:00–08:00 Paris, an interval 06:00–06:30 and a
 * 25-minute timer from 05:00 Paris.
 */
async function work(pc: Computer): Promise<Work> {
  const chantier = await pc.personal('POST', '/projects', { name: 'Chantier' });
  const perso = await pc.personal('POST', '/projects', { name: 'Perso' });
  const started = await pc.personal('POST', '/timer/start', { projectId: chantier.id, description: 'Métrés' });
  pc.clock.ms += 25 * 60 * 1000;
  const timer = await pc.personal('POST', '/timer/stop', { version: started.version });
  pc.clock.ms = T * 1000;
  const interval = (from: number, to: number, description: string) =>
    pc.personal('POST', '/time-entries', {
      projectId: chantier.id,
      kind: 'interval',
      description,
      startedAt: new Date(from * 1000).toISOString(),
      endedAt: new Date(to * 1000).toISOString(),
    });
  const early = await interval(T - 4 * HOUR, T - 3.5 * HOUR, 'Relevés');
  const late = await interval(T - 3 * HOUR, T - 2 * HOUR, 'Plans');
  const elsewhere = await pc.personal('POST', '/time-entries', {
    projectId: perso.id,
    kind: 'duration',
    workDate: '2025-04-01',
    duration: '2h',
  });
  const duration = await pc.personal('POST', '/time-entries', {
    projectId: chantier.id,
    kind: 'duration',
    workDate: '2025-03-31',
    duration: '1h30',
    description: 'Réunion',
  });
  return { timer, early, late, duration, elsewhere, mapping: { [chantier.id]: fixture.site.id, [perso.id]: '' } };
}

/** The personal timer corrected into a 30-minute duration: a transfer would send it by another route. */
async function correctTimerIntoDuration(pc: Computer, w: Work): Promise<void> {
  await pc.personal('PATCH', `/time-entries/${w.timer.id}`, {
    version: w.timer.version,
    reason: 'Durée ronde',
    projectId: w.timer.projectId,
    kind: 'duration',
    workDate: '2025-04-01',
    duration: '30 min',
  });
}

function syncRequests() {
  return standin.hooks
    .requests()
    .filter((request) => request.path.startsWith('/api/v1/sync/'))
    .map((request) => ({
      path: request.path,
      key: request.headers['idempotency-key'],
      body: JSON.parse(request.body),
      status: request.status,
    }));
}

function entriesOf(memberId: string) {
  return standin.hooks.store.entries.filter((entry) => entry.memberId === memberId);
}

/** The personal document without the record of what was sent. */
function withoutRecord(doc: LocalDocument): LocalDocument {
  const { transfers: _transfers, ...rest } = doc;
  return rest as LocalDocument;
}

describe('importPersonal against the stand-in', () => {
  it('sends each finished entry of the mapped projects once, newest first, with its id as key', async () => {
    const pc = await computer();
    const w = await work(pc);
    await pc.signIn(fixture.alice.email);
    const before = pc.doc();
    standin.hooks.clearRequests();

    expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);

    const iso = (seconds: number) => new Date(seconds * 1000).toISOString();
    expect(syncRequests()).toEqual([
      {
        path: '/api/v1/sync/import',
        key: w.duration.id,
        status: 200,
        body: {
          localId: w.duration.id,
          input: {
            projectId: fixture.site.id,
            description: 'Réunion',
            kind: 'duration',
            duration: '90 min',
            workDate: '2025-03-31',
          },
        },
      },
      {
        path: '/api/v1/sync/import',
        key: w.late.id,
        status: 200,
        body: {
          localId: w.late.id,
          input: {
            projectId: fixture.site.id,
            description: 'Plans',
            kind: 'interval',
            startedAt: iso(T - 3 * HOUR),
            endedAt: iso(T - 2 * HOUR),
          },
        },
      },
      {
        path: '/api/v1/sync/import',
        key: w.early.id,
        status: 200,
        body: {
          localId: w.early.id,
          input: {
            projectId: fixture.site.id,
            description: 'Relevés',
            kind: 'interval',
            startedAt: '2025-04-01T04:00:00.000Z',
            endedAt: '2025-04-01T04:30:00.000Z',
          },
        },
      },
      {
        path: '/api/v1/sync/time-entry',
        key: w.timer.id,
        status: 200,
        body: {
          mutationId: w.timer.id,
          baseVersion: null,
          entry: {
            id: w.timer.id,
            projectId: fixture.site.id,
            taskId: null,
            description: 'Métrés',
            state: 'finished',
            segments: [{ startedAt: T - 5 * HOUR, endedAt: T - 5 * HOUR + 1500 }],
          },
        },
      },
    ]);

    const received = entriesOf(fixture.alice.id);
    expect(received).toHaveLength(4);
    expect(received.every((entry) => entry.projectId === fixture.site.id && entry.state === 'finished')).toBe(true);
    const byKind = (kind: string) => received.filter((entry) => entry.kind === kind);
    expect(byKind('duration')).toMatchObject([{ seconds: 5400, workDate: '2025-03-31' }]);
    expect(byKind('interval').map((entry) => entry.segments)).toEqual([
      [{ startedAt: T - 4 * HOUR, endedAt: T - 3.5 * HOUR }],
      [{ startedAt: T - 3 * HOUR, endedAt: T - 2 * HOUR }],
    ]);
    expect(byKind('timer')).toMatchObject([{ id: w.timer.id, seconds: 1500 }]);

    // The personal space keeps its entries; only the record of what was sent is new.
    const after = pc.doc();
    expect(withoutRecord(after)).toEqual(before);
    expect(after.transfers).toEqual([
      {
        server: proxy.origin,
        memberId: fixture.alice.id,
        entryIds: [w.duration.id, w.late.id, w.early.id, w.timer.id],
      },
    ]);
  });

  it('sends nothing twice, not even an entry corrected since into another kind', async () => {
    const pc = await computer();
    const w = await work(pc);
    await pc.signIn(fixture.alice.email);
    await pc.engine.importPersonal(pc.apiFetch, w.mapping);
    const server = JSON.stringify(entriesOf(fixture.alice.id));

    // The timer goes by another route once it is a duration: the server
    // would not know it and would create it a second time.
    await correctTimerIntoDuration(pc, w);
    standin.hooks.clearRequests();
    expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);
    expect(JSON.stringify(entriesOf(fixture.alice.id))).toBe(server);
    expect(syncRequests()).toEqual([]);
  });

  it('stops at a refusal keeping what was accepted, and a second run completes the transfer', async () => {
    const pc = await computer();
    const w = await work(pc);
    // The team already holds time that overlaps the third entry.
    standin.hooks.seed({
      entries: [
        {
          id: 'team-entry',
          memberId: fixture.alice.id,
          projectId: fixture.support.id,
          segments: [{ startedAt: T - 4 * HOUR + 600, endedAt: T - 4 * HOUR + 900 }],
        },
      ],
    });
    await pc.signIn(fixture.alice.email);
    const before = pc.doc();

    const error = await rejection(pc.engine.importPersonal(pc.apiFetch, w.mapping));
    expect(error).toMatchObject({ status: 409, message: OVERLAP });
    expect(
      entriesOf(fixture.alice.id)
        .map((entry) => entry.id)
        .filter((id) => id !== 'team-entry'),
    ).toHaveLength(2);
    expect(pc.doc().transfers).toEqual([
      { server: proxy.origin, memberId: fixture.alice.id, entryIds: [w.duration.id, w.late.id] },
    ]);
    expect(withoutRecord(pc.doc())).toEqual(before);

    standin.hooks.store.entries.splice(
      standin.hooks.store.entries.findIndex((entry) => entry.id === 'team-entry'),
      1,
    );
    standin.hooks.clearRequests();
    expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);
    expect(syncRequests().map((request) => [request.key, request.status])).toEqual([
      [w.early.id, 200],
      [w.timer.id, 200],
    ]);
    expect(entriesOf(fixture.alice.id)).toHaveLength(4);
  });

  it('recovers an accepted request whose answer was lost without making a double', async () => {
    const pc = await computer();
    const w = await work(pc);
    await pc.signIn(fixture.alice.email);
    standin.hooks.faults([{ path: '/api/v1/sync/import', dropAfterBytes: 0, times: 1 }]);
    const error = await rejection(pc.engine.importPersonal(pc.apiFetch, w.mapping));
    expect(error).not.toHaveProperty('status');
    expect(entriesOf(fixture.alice.id)).toHaveLength(1); // applied, but not known to be
    const [record] = pc.doc().transfers!;
    expect(record.entryIds).toEqual([]);
    expect(record.unanswered!.map((request) => [request.entryId, request.path])).toEqual([
      [w.duration.id, '/sync/import'],
    ]);

    expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);
    expect(entriesOf(fixture.alice.id)).toHaveLength(4);
    expect(pc.doc().transfers![0].unanswered).toBeUndefined();
  });

  it('sends a request whose answer was lost again as it went, even after the entry was corrected into another kind', async () => {
    const pc = await computer();
    const w = await work(pc);
    await pc.signIn(fixture.alice.email);
    // The timer, last of the four, reaches the server; its answer does not come back.
    standin.hooks.faults([{ path: '/api/v1/sync/time-entry', dropAfterBytes: 0, times: 1 }]);
    const error = await rejection(pc.engine.importPersonal(pc.apiFetch, w.mapping));
    expect(error).not.toHaveProperty('status');
    expect(entriesOf(fixture.alice.id)).toHaveLength(4);

    await correctTimerIntoDuration(pc, w);
    standin.hooks.clearRequests();
    expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);
    // Recognised as the repeat it is: no second entry, the server's kept as it was.
    expect(syncRequests().map((request) => [request.path, request.key])).toEqual([
      ['/api/v1/sync/time-entry', w.timer.id],
    ]);
    expect(entriesOf(fixture.alice.id)).toHaveLength(4);
    expect(entriesOf(fixture.alice.id).find((entry) => entry.id === w.timer.id)).toMatchObject({ seconds: 1500 });
  });

  it('keeps one record per server and member: another server receives everything', async () => {
    const pc = await computer();
    const w = await work(pc);
    await pc.signIn(fixture.alice.email);
    await pc.engine.importPersonal(pc.apiFetch, w.mapping);

    const other = await startStandinServer<Standin>({ seed: true });
    try {
      other.hooks.clock({ now: T });
      pc.connectTo(`http://127.0.0.1:${other.port}`);
      await pc.signIn(fixture.alice.email);
      expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);
      expect(other.hooks.store.entries.map((entry) => entry.id)).toContain(w.timer.id);
      expect(other.hooks.store.entries).toHaveLength(4);
      expect(pc.doc().transfers!.map((record) => [record.server, record.entryIds.length])).toEqual([
        [proxy.origin, 4],
        [`http://127.0.0.1:${other.port}`, 4],
      ]);
    } finally {
      await other.close();
    }
  });

  it('sends nothing when no project is mapped, or while the personal timer runs', async () => {
    const pc = await computer();
    const w = await work(pc);
    await pc.signIn(fixture.alice.email);
    standin.hooks.clearRequests();
    const unmapped = Object.fromEntries(Object.keys(w.mapping).map((id) => [id, '']));
    expect(await pc.engine.importPersonal(pc.apiFetch, unmapped)).toBe(0);
    expect(await pc.engine.importPersonal(pc.apiFetch, {})).toBe(0);

    await pc.personal('POST', '/timer/start', { projectId: w.timer.projectId });
    await expect(pc.engine.importPersonal(pc.apiFetch, w.mapping)).rejects.toThrow(
      'Terminez le chronomètre de l’espace local avant de transférer ses temps.',
    );
    expect(standin.hooks.requests()).toEqual([]);
  });
});
