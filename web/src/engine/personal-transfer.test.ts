// The transfer of the personal space into a team account, against the
// stand-in server over real HTTP: the page's own API client, a native
// `api_request` played by the test, and the personal store.
import { beforeEach, describe, expect, it } from 'vitest';
import { createEngine, type Engine } from './engine';
import { FakeNativeStore } from '../testing/engine/fake-native';
import {
  installApiRequest,
  pageApiClient,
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
    reset(options: { seed: boolean; strictKeys?: boolean }): { fixture: Fixture };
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

/** How the server treats a key that comes back with another body: every test runs against both. */
let strictKeys = false;

beforeEach(() => {
  fixture = standin.hooks.reset({ seed: true, strictKeys }).fixture;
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
  /** The window quits and opens again: a new engine on the same store, whatever the old one was doing. */
  reopen(): void;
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
  const apiFetch = await pageApiClient(() => store.invoke);
  const clock = { ms: (T - 5 * HOUR) * 1000 };
  const engineOf = (seed: number) =>
    createEngine({
      invoke: store.invoke,
      now: () => clock.ms,
      uuid: uuids(seed),
      localTimeZone: () => 'Europe/Paris',
    });
  const engine = engineOf(5);
  await engine.startPersonal('Jeanne Roux');
  let opened = 5;
  const pc: Computer = {
    store,
    engine,
    apiFetch,
    clock,
    connectTo(next) {
      origin = next;
      store.serverUrl = next;
      store.token = null;
    },
    async signIn(email) {
      await pc.engine.leavePersonal();
      await apiFetch('/auth/login', 'POST', { email, password: fixture.password });
    },
    reopen() {
      opened += 1;
      pc.engine = engineOf(opened);
    },
    async personal(method, path, body) {
      pc.engine.setMode(true);
      try {
        return (await pc.engine.nativeRequest(apiFetch, path, method, body)) as TimeEntry;
      } finally {
        pc.engine.setMode(false);
      }
    },
    doc: () => store.peek(true) as LocalDocument,
  };
  return pc;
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

/** Corrects a finished personal entry into a 30-minute duration: a transfer would send it by another route. */
async function correctIntoDuration(pc: Computer, entry: TimeEntry): Promise<void> {
  await pc.personal('PATCH', `/time-entries/${entry.id}`, {
    version: entry.version,
    reason: 'Durée ronde',
    projectId: entry.projectId,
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

describe.each([
  ['strict', true],
  ['lenient', false],
])('with %s keys', (_keys, strict) => {
  beforeEach(() => {
    strictKeys = strict;
    fixture = standin.hooks.reset({ seed: true, strictKeys }).fixture;
  });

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
      await correctIntoDuration(pc, w.timer);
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

    it('sends a request answered with a temporary failure again as it went, even after the entry was corrected', async () => {
      const pc = await computer();
      const w = await work(pc);
      await pc.signIn(fixture.alice.email);
      // A gateway that gave up on the first request: the server may have applied it.
      standin.hooks.faults([{ path: '/api/v1/sync/import', status: 504, times: 1 }]);
      const error = await rejection(pc.engine.importPersonal(pc.apiFetch, w.mapping));
      expect(error).toMatchObject({ status: 504 });
      const first = syncRequests();
      expect(first.map((request) => request.key)).toEqual([w.duration.id]);

      await pc.personal('PATCH', `/time-entries/${w.duration.id}/description`, {
        version: w.duration.version,
        reason: 'Précision',
        description: 'Réunion de chantier',
      });
      standin.hooks.clearRequests();
      expect(await pc.engine.importPersonal(pc.apiFetch, w.mapping)).toBe(4);
      // Its key goes with the body it went with: a server that checks its keys would refuse another.
      expect(syncRequests()[0]).toEqual({ ...first[0], status: 200 });
      expect(entriesOf(fixture.alice.id)).toHaveLength(4);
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

      await correctIntoDuration(pc, w.timer);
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

      const other = await startStandinServer<Standin>({ seed: true, strictKeys });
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

  // ---- many entries: what is sent is written down in batches ------------------

  /** The time kinds of a long personal history, newest first: "d" duration, "i" interval, "t" timer. */
  type Kinds = string;

  interface History {
    entries: TimeEntry[];
    mapping: Record<string, string>;
  }

  /**
   * One entry per letter of `kinds`, newest first, in one mapped project; each
   * described "Temps N" by its place, intervals and timers an hour apart.
   */
  async function history(pc: Computer, kinds: Kinds): Promise<History> {
    const project = await pc.personal('POST', '/projects', { name: 'Chantier' });
    const entries = [...kinds].map((kind, n): TimeEntry => {
      const startedAt = T - (n + 2) * HOUR;
      const timed = kind !== 'd';
      return {
        id: `5e1c0a2b-0000-4000-8000-${String(n).padStart(12, '0')}`,
        memberId: pc.doc().session.member.id,
        memberName: 'Jeanne Roux',
        projectId: project.id,
        projectName: 'Chantier',
        projectColor: '#087f75',
        taskId: null,
        taskName: null,
        kind: kind === 'd' ? 'duration' : kind === 'i' ? 'interval' : 'timer',
        state: 'finished',
        description: `Temps ${n}`,
        workDate: timed ? null : '2025-03-31',
        seconds: 1800,
        version: 1,
        createdAt: startedAt,
        updatedAt: startedAt + 1800,
        segments: timed ? [{ startedAt, endedAt: startedAt + 1800 }] : [],
      };
    });
    await pc.store.writeDirect(true, (doc: LocalDocument) => {
      doc.entries.unshift(...entries);
    });
    return { entries, mapping: { [project.id]: fixture.site.id } };
  }

  /** The server's entries of `h`, by place in `h`: each must be there exactly once. */
  function copiesOnServer(h: History): number[] {
    const mine = entriesOf(fixture.alice.id);
    return h.entries.map(
      (entry) =>
        mine.filter((held) => (entry.kind === 'timer' ? held.id === entry.id : held.description === entry.description))
          .length,
    );
  }

  const once = (h: History) => h.entries.map(() => 1);

  /** The record of what this server and member received, as the personal store holds it now. */
  function storedRecord(pc: Computer) {
    return pc.doc().transfers?.find((record) => record.server === proxy.origin && record.memberId === fixture.alice.id);
  }

  /** A request that never ends: the window quit while it waited. */
  const forever = () => new Promise<never>(() => undefined);

  /** The API client with `around` played around each transfer request. */
  function watched(pc: Computer, around: (send: () => Promise<unknown>, key: string) => Promise<unknown>): ApiRequest {
    return (path, method, body, key) =>
      path.startsWith('/sync/')
        ? around(() => pc.apiFetch(path, method, body, key), String(key))
        : pc.apiFetch(path, method, body, key);
  }

  /** A promise and the function that fulfils it. */
  function signal(): { promise: Promise<void>; fire: () => void } {
    let fire = () => undefined as void;
    const promise = new Promise<void>((resolve) => {
      fire = resolve;
    });
    return { promise, fire };
  }

  /**
   * Where a window can quit during a transfer: the API client to run with,
   * and the moment the window is gone.
   */
  type QuitAt = (pc: Computer, timerId: string) => { api: ApiRequest; reached: Promise<void> };

  const quits: Array<[string, QuitAt]> = [
    [
      'before a request of the batch goes',
      (pc, timerId) => {
        const gone = signal();
        const api = watched(pc, (send, key) => {
          if (key !== timerId) return send();
          gone.fire();
          return forever();
        });
        return { api, reached: gone.promise };
      },
    ],
    [
      'after the server applied a request, before its answer is read',
      (pc, timerId) => {
        const gone = signal();
        const api = watched(pc, async (send, key) => {
          await send();
          if (key !== timerId) return;
          gone.fire();
          return forever();
        });
        return { api, reached: gone.promise };
      },
    ],
    [
      'after the batch was answered, before the answers are written down',
      (pc) => {
        const gone = signal();
        let writes = 0;
        // The first write puts the batch down as sent; the second, recording
        // its answers, never lands.
        pc.store.beforeWrite = () => {
          writes += 1;
          if (writes < 2) return;
          pc.store.beforeWrite = null;
          gone.fire();
          return forever();
        };
        return { api: pc.apiFetch, reached: gone.promise };
      },
    ],
  ];

  describe('importPersonal with a long history', () => {
    it('writes the personal store once per batch, each request written down before it goes', async () => {
      const pc = await computer();
      const h = await history(pc, 'dit'.repeat(67).slice(0, 200));
      await pc.signIn(fixture.alice.email);
      const before = { ...pc.store.stats };
      const early: string[] = [];
      const api = watched(pc, async (send, key) => {
        const record = storedRecord(pc);
        if (!record?.unanswered?.some((request) => request.entryId === key)) early.push(key);
        return send();
      });

      expect(await pc.engine.importPersonal(api, h.mapping)).toBe(200);

      expect(early).toEqual([]);
      // At most one write for every 50 entries, each read just before it is written.
      const writes = pc.store.stats.writes - before.writes;
      expect(writes).toBeLessThanOrEqual(200 / 50);
      expect(pc.store.stats.reads - before.reads).toBe(writes + 1);
      expect(copiesOnServer(h)).toEqual(once(h));
      expect(storedRecord(pc)).toEqual({
        server: proxy.origin,
        memberId: fixture.alice.id,
        entryIds: h.entries.map((entry) => entry.id),
      });
    });

    it('records the answers at least once a second while the server is slow', async () => {
      const pc = await computer();
      const h = await history(pc, 'd'.repeat(12));
      await pc.signIn(fixture.alice.email);
      const STEP = 400;
      const answeredAt = new Map<string, number>();
      const lag: number[] = [];
      const api = watched(pc, async (send, key) => {
        const received = new Set(storedRecord(pc)?.entryIds);
        const waiting = [...answeredAt].filter(([id]) => !received.has(id)).map(([, at]) => pc.clock.ms - at);
        lag.push(Math.max(0, ...waiting));
        pc.clock.ms += STEP;
        const answer = await send();
        answeredAt.set(key, pc.clock.ms);
        return answer;
      });

      expect(await pc.engine.importPersonal(api, h.mapping)).toBe(12);
      // An answer waits at most a second, and the request that ends it, to be written down.
      expect(Math.max(...lag)).toBeLessThanOrEqual(1000 + STEP);
      expect(Math.max(...lag)).toBeGreaterThan(0);
      expect(storedRecord(pc)?.entryIds).toHaveLength(12);
    });

    it('sends a request whose answer was lost in the middle of a batch again, and only that one', async () => {
      const pc = await computer();
      const h = await history(pc, 'd'.repeat(19) + 't' + 'd'.repeat(40));
      await pc.signIn(fixture.alice.email);
      const timer = h.entries[19];
      standin.hooks.faults([{ path: '/api/v1/sync/time-entry', dropAfterBytes: 0, times: 1 }]);

      const error = await rejection(pc.engine.importPersonal(pc.apiFetch, h.mapping));
      expect(error).not.toHaveProperty('status');
      expect(copiesOnServer(h)).toEqual(h.entries.map((_, n) => (n <= 19 ? 1 : 0)));
      // The rest of the batch never went: only the timer may have been applied.
      expect(storedRecord(pc)).toEqual({
        server: proxy.origin,
        memberId: fixture.alice.id,
        entryIds: h.entries.slice(0, 19).map((entry) => entry.id),
        unanswered: [expect.objectContaining({ entryId: timer.id, path: '/sync/time-entry' })],
      });

      standin.hooks.clearRequests();
      expect(await pc.engine.importPersonal(pc.apiFetch, h.mapping)).toBe(60);
      expect(syncRequests().map((request) => request.key)).toEqual(h.entries.slice(19).map((entry) => entry.id));
      expect(copiesOnServer(h)).toEqual(once(h));
    });

    it('stops at a refusal in the middle of a batch, keeping what was accepted recorded', async () => {
      const pc = await computer();
      const h = await history(pc, 'd'.repeat(19) + 'i' + 'd'.repeat(40));
      const refused = h.entries[19];
      const [start] = refused.segments;
      standin.hooks.seed({
        entries: [
          {
            id: 'team-entry',
            memberId: fixture.alice.id,
            projectId: fixture.support.id,
            segments: [{ startedAt: start.startedAt + 600, endedAt: start.startedAt + 900 }],
          },
        ],
      });
      await pc.signIn(fixture.alice.email);

      expect(await rejection(pc.engine.importPersonal(pc.apiFetch, h.mapping))).toMatchObject({
        status: 409,
        message: OVERLAP,
      });
      expect(copiesOnServer(h)).toEqual(h.entries.map((_, n) => (n < 19 ? 1 : 0)));
      expect(storedRecord(pc)).toEqual({
        server: proxy.origin,
        memberId: fixture.alice.id,
        entryIds: h.entries.slice(0, 19).map((entry) => entry.id),
      });

      standin.hooks.store.entries.splice(
        standin.hooks.store.entries.findIndex((entry) => entry.id === 'team-entry'),
        1,
      );
      expect(await pc.engine.importPersonal(pc.apiFetch, h.mapping)).toBe(60);
      expect(copiesOnServer(h)).toEqual(once(h));
    });

    it.each(quits)('never makes a double when the window quits %s', async (_when, quitAt) => {
      const pc = await computer();
      const h = await history(pc, 'd'.repeat(19) + 't' + 'd'.repeat(40));
      await pc.signIn(fixture.alice.email);
      const timer = h.entries[19];
      const quit = quitAt(pc, timer.id);
      void pc.engine.importPersonal(quit.api, h.mapping);
      await quit.reached;

      // The timer sits among the requests written down as sent; it is
      // corrected into a duration before the window opens again.
      pc.reopen();
      expect(storedRecord(pc)?.unanswered?.map((request) => request.entryId)).toContain(timer.id);
      await correctIntoDuration(pc, timer);
      standin.hooks.clearRequests();
      expect(await pc.engine.importPersonal(pc.apiFetch, h.mapping)).toBe(60);

      expect(copiesOnServer(h)).toEqual(once(h));
      // Sent as it was written down, by the timer's route.
      expect(syncRequests().filter((request) => request.key === timer.id)).toMatchObject([
        { path: '/api/v1/sync/time-entry', status: 200 },
      ]);
      expect(storedRecord(pc)?.unanswered).toBeUndefined();
      expect(storedRecord(pc)?.entryIds).toHaveLength(60);
    });
  });
});
