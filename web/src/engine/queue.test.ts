import { describe, expect, it } from 'vitest';
import { ApiError } from '../foundation/api';
import { SEND_CLAIM_MS } from './queue-claims';
import { toImportInput } from './queue-upload';
import { MAX_WRITE_ATTEMPTS } from './store';
import { SERVER_MESSAGES, turns, UNREACHABLE, type Fault, type ServerEntry } from '../testing/engine/fake-server';
import { makeWorld, settle, signIn, START, uuids, type World } from '../testing/engine/world';
import { createEngine } from './engine';
import type { TimeEntry } from '../foundation/records';
import type { LocalDocument, PendingMutation } from './types';

const NOW = START / 1000;

async function online(options: Parameters<typeof makeWorld>[0] & { keys?: 'strict' | 'lenient' } = {}): Promise<World> {
  const world = makeWorld(options);
  world.server.keys = options.keys ?? 'strict';
  await signIn(world);
  return world;
}

/** Runs `work` with the server away, then lets the failed background uploads end. */
async function whileAway(world: World, work: () => Promise<unknown>): Promise<void> {
  world.server.up = false;
  await work();
  await settle();
  world.server.up = true;
  world.server.requests.length = 0;
}

async function start(world: World, engine = world.window(), projectId = 'p-site'): Promise<TimeEntry> {
  return (await engine.nativeRequest(world.server.apiFetch, '/timer/start', 'POST', {
    projectId,
    description: 'Maquettes',
  })) as TimeEntry;
}

async function timer(world: World, action: string, version: number, engine = world.window()): Promise<TimeEntry> {
  return (await engine.nativeRequest(world.server.apiFetch, `/timer/${action}`, 'POST', { version })) as TimeEntry;
}

async function manual(
  world: World,
  body: Record<string, unknown>,
  key: string,
  engine = world.window(),
): Promise<TimeEntry> {
  return (await engine.nativeRequest(
    world.server.apiFetch,
    '/time-entries',
    'POST',
    { projectId: 'p-site', ...body },
    key,
  )) as TimeEntry;
}

/** The states in which the server applied uploads of one timer, in order (answers lost included). */
function appliedStates(world: World, id: string): string[] {
  return world.server.requests
    .filter((r) => r.outcome === 'applied' || r.outcome === 'lost')
    .map((r) => (r.body as { entry?: { id?: string; state?: string } } | undefined)?.entry)
    .filter((entry) => entry?.id === id)
    .map((entry) => String(entry?.state));
}

/** Both ways a server may treat a key that comes back with another body. */
const KEY_MODES = ['strict', 'lenient'] as const;

/** The timer uploads the server received, in order: what each carried and what became of it. */
function timerUploads(world: World) {
  return world.server.requests
    .filter((r) => r.path === '/sync/time-entry')
    .map((r) => {
      const body = r.body as { baseVersion: number | null; entry: { state: string } };
      return { state: body.entry.state, baseVersion: body.baseVersion, outcome: r.outcome };
    });
}

/** Every key the server received went with one body, each time it was sent. */
function expectOneBodyPerKey(world: World) {
  const bodies = new Map<string, string>();
  for (const request of world.server.requests) {
    if (request.method === 'GET') continue;
    const text = JSON.stringify(request.body);
    expect(bodies.get(request.key) ?? text, `the key ${request.key}`).toBe(text);
    bodies.set(request.key, text);
  }
}

/** The server's entry and the local one agree on everything the member recorded. */
function recorded(entry: { state: string; seconds: number; description: string; segments: unknown }) {
  return { state: entry.state, seconds: entry.seconds, description: entry.description, segments: entry.segments };
}

describe('flush', () => {
  it('does nothing in the personal space, without reading any store', async () => {
    const world = makeWorld();
    const engine = world.window();
    await engine.startPersonal('Moi');
    const reads = world.store.stats.reads;
    world.store.failNext('offline_read', 'Cache occupé.');
    await expect(engine.flush(world.server.apiFetch)).resolves.toMatchObject({ outcome: 'local', uploaded: 0 });
    expect(world.store.stats.reads).toBe(reads);
  });

  it('gives the running pass to a second caller, and a new pass once it ended', async () => {
    const world = await online();
    const engine = world.window();
    const first = engine.flush(world.server.apiFetch);
    expect(engine.flush(world.server.apiFetch)).toBe(first);
    await first;
    expect(engine.flush(world.server.apiFetch)).not.toBe(first);
  });

  it('uploads in queue order, one request per item under its own key', async () => {
    const world = await online();
    let entry!: TimeEntry;
    let interval!: TimeEntry;
    await whileAway(world, async () => {
      entry = await start(world);
      interval = await manual(
        world,
        { kind: 'interval', startedAt: '2025-03-10T07:00:00Z', endedAt: '2025-03-10T08:00:00Z', allowOverlap: true },
        'form-1',
      );
    });
    const queue = world.team().pending;
    const result = await world.window().flush(world.server.apiFetch);
    expect(result).toEqual({ outcome: 'done', uploaded: 2, pending: 0, conflict: '', message: '' });
    expect(world.server.requests.map(({ path, key, body }) => ({ path, key, body }))).toEqual([
      {
        path: '/sync/time-entry',
        key: queue[0].mutationId,
        body: {
          mutationId: queue[0].mutationId,
          baseVersion: null,
          entry: {
            id: entry.id,
            projectId: 'p-site',
            taskId: null,
            description: 'Maquettes',
            state: 'running',
            segments: [{ startedAt: NOW, endedAt: null }],
          },
        },
      },
      {
        path: '/sync/import',
        key: queue[1].mutationId,
        body: {
          localId: interval.id,
          input: {
            projectId: 'p-site',
            taskId: null,
            description: '',
            kind: 'interval',
            allowOverlap: true,
            startedAt: '2025-03-10T07:00:00.000Z',
            endedAt: '2025-03-10T08:00:00.000Z',
          },
        },
      },
    ]);
    const doc = world.team();
    expect(doc.pending).toEqual([]);
    expect(doc.entries.map((item) => item.id).sort()).toEqual(world.server.entries.map((item) => item.id).sort());
    expect(world.window().syncStatus()).toMatchObject({ offline: false, pending: 0 });
  });

  it.each([
    [
      'a duration of 90 minutes',
      { kind: 'duration', seconds: 5400, workDate: '2025-03-09', segments: [] },
      { duration: '90 min', workDate: '2025-03-09' },
    ],
    [
      'an interval',
      { kind: 'interval', seconds: 60, segments: [{ startedAt: 1_741_590_000, endedAt: 1_741_590_060 }] },
      { startedAt: '2025-03-10T07:00:00.000Z', endedAt: '2025-03-10T07:01:00.000Z' },
    ],
  ])('describes %s for an import', (_label, fields, expected) => {
    const input = toImportInput({ projectId: 'p', taskId: 't', description: 'd', ...fields } as unknown as TimeEntry);
    expect(input).toEqual({ projectId: 'p', taskId: 't', description: 'd', kind: fields.kind, ...expected });
  });

  it('keeps the queue while the server is away, and clears the offline flag with the next upload', async () => {
    const world = await online();
    const engine = world.window();
    await whileAway(world, () => start(world));
    world.server.up = false;
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({
      outcome: 'offline',
      pending: 1,
      message: UNREACHABLE,
    });
    expect(engine.syncStatus()).toMatchObject({ offline: true, pending: 1 });
    world.server.up = true;
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', uploaded: 1, pending: 0 });
    expect(engine.syncStatus()).toMatchObject({ offline: false, pending: 0 });
  });

  it('runs one more pass for a request that came while a pass was failing', async () => {
    const world = await online();
    const engine = world.window();
    await whileAway(world, () => start(world));
    // The pass's upload left while the server was away; the server comes
    // back, and an upload is asked for (the event stream reconnected),
    // before that upload has failed.
    world.server.faults.push({ path: '/sync/time-entry', down: true, before: 20 });
    const first = engine.flush(world.server.apiFetch);
    while (world.server.requests.length === 0) await turns(1);
    const second = engine.flush(world.server.apiFetch);
    await first;
    expect(await second).toMatchObject({ outcome: 'done', uploaded: 1, pending: 0 });
    expect(world.server.applied().map((request) => request.path)).toEqual(['/sync/time-entry']);
    expect(world.team().pending).toEqual([]);
    expect(engine.syncStatus()).toMatchObject({ offline: false, pending: 0 });
  });

  it.each([500, 502, 503, 408, 429])(
    'keeps the queue without a conflict after a temporary failure (%i)',
    async (status) => {
      const world = await online();
      const engine = world.window();
      await whileAway(world, () => start(world));
      world.server.faults.push({ path: '/sync/time-entry', status, message: 'Service indisponible.' });
      expect(await engine.flush(world.server.apiFetch)).toEqual({
        outcome: 'unavailable',
        uploaded: 0,
        pending: 1,
        conflict: '',
        message: 'Service indisponible.',
      });
      expect(world.team().conflict).toBe('');
      expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', uploaded: 1 });
    },
  );

  it.each([400, 403, 404, 409, 422])(
    'stores a confirmed refusal (%i) as the conflict and keeps the item first',
    async (status) => {
      const world = await online();
      const engine = world.window();
      await whileAway(world, async () => {
        await start(world);
        await manual(world, { kind: 'duration', workDate: '2025-03-10', duration: '1h' }, 'm-1');
      });
      const queue = world.team().pending;
      world.server.faults.push({ path: '/sync/time-entry', status, message: 'Refusé.', times: 2 });
      expect(await engine.flush(world.server.apiFetch)).toEqual({
        outcome: 'conflict',
        uploaded: 0,
        pending: 2,
        conflict: 'Refusé.',
        message: '',
      });
      // Sent twice: a refusal is confirmed before it is stored.
      expect(world.server.requests.map((request) => request.key)).toEqual([queue[0].mutationId, queue[0].mutationId]);
      expect(world.team().pending).toEqual(queue);
      expect(engine.syncStatus().conflict).toBe('Refusé.');
    },
  );

  it('tries the conflicting item once per pass, and goes on once the server accepts it', async () => {
    const world = await online();
    const engine = world.window();
    await whileAway(world, () => start(world));
    world.server.faults.push({ path: '/sync/time-entry', status: 409, message: SERVER_MESSAGES.syncTimer, times: 3 });
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({
      outcome: 'conflict',
      conflict: SERVER_MESSAGES.syncTimer,
    });
    world.server.requests.length = 0;
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'conflict' });
    expect(world.server.requests).toHaveLength(1);
    // The member stopped the other timer on the server: the next pass succeeds.
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', uploaded: 1, conflict: '' });
    expect(world.team().conflict).toBe('');
  });

  it('uploads 1000 items in one pass and leaves the rest for the next', async () => {
    const world = await online();
    const engine = world.window();
    await engine.mutateStore(
      (doc) => {
        for (let i = 0; i < 1001; i += 1) {
          const entry = {
            id: `l${i}`,
            kind: 'duration',
            seconds: 60,
            workDate: '2025-03-10',
            segments: [],
          } as unknown as TimeEntry;
          doc.pending.push({ mutationId: `m${i}`, baseVersion: null, entry });
        }
      },
      true,
      false,
    );
    // A thin server keeps the documents small: this case is about the pass, not the records.
    const keys: string[] = [];
    const api = async (_path: string, _method?: string, body?: unknown, key?: string | null) => {
      keys.push(String(key));
      const localId = (body as { localId: string }).localId;
      return { id: `s-${localId}`, version: 1, state: 'finished', segments: [], updatedAt: NOW };
    };
    expect(await engine.flush(api)).toMatchObject({ outcome: 'remaining', uploaded: 1000, pending: 1 });
    expect(keys).toEqual(Array.from({ length: 1000 }, (_, i) => `m${i}`));
    expect(world.team().pending.map((item) => item.mutationId)).toEqual(['m1000']);
    expect(await engine.flush(api)).toMatchObject({ outcome: 'done', uploaded: 1, pending: 0 });
    expect(world.team().entries).toHaveLength(1001);
  }, 60_000);

  it('ends without uploading when the store changed member between two items', async () => {
    const world = await online();
    const engine = world.window();
    await whileAway(world, async () => {
      await manual(world, { kind: 'duration', workDate: '2025-03-10', duration: '1h' }, 'first');
      await manual(world, { kind: 'duration', workDate: '2025-03-10', duration: '2h' }, 'second');
    });
    const aliceStore = world.store.memberId;
    // While the first upload is on its way, another member signs in on this computer.
    world.server.faults.push({ path: '/sync/import', after: 3 });
    const pass = engine.flush(world.server.apiFetch);
    await settle(1);
    world.store.switchMember('someone-else');
    expect(await pass).toMatchObject({ outcome: 'account-changed' });
    expect(world.server.requests.map((request) => request.path)).toEqual(['/sync/import']);
    // Alice's queue waits for her; the accepted item is recognised when it is sent again.
    world.store.memberId = aliceStore;
    expect(world.team().pending).toHaveLength(2);
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', uploaded: 2 });
    expect(world.server.entries).toHaveLength(2);
  });

  it('fails with a 401 and keeps the queue', async () => {
    const world = await online();
    await whileAway(world, () => start(world));
    world.server.faults.push({ path: '/sync/time-entry', status: 401, message: 'Session manquante ou expirée.' });
    const error = await world
      .window()
      .flush(world.server.apiFetch)
      .catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(401);
    expect(world.team().pending).toHaveLength(1);
  });

  it('fails with the store’s own failure when an accepted item cannot be recorded', async () => {
    const world = await online();
    const engine = world.window();
    await whileAway(world, () => manual(world, { kind: 'duration', workDate: '2025-03-10', duration: '1h' }, 'k'));
    await engine.nativeRequest(world.server.apiFetch, '/projects');
    expect(engine.syncStatus().offline).toBe(false);
    world.store.beforeWrite = () => {
      world.store.beforeWrite = null;
      throw 'Impossible d’enregistrer le journal local.';
    };
    await expect(engine.flush(world.server.apiFetch)).rejects.toThrow('Impossible d’enregistrer le journal local.');
    expect(engine.syncStatus().offline).toBe(false);
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', uploaded: 1 });
    expect(world.server.entries).toHaveLength(1);
  });
});

describe('writes lost to the other window', () => {
  it('records an upload started in the background once the other window stops winning every write', async () => {
    const world = await online();
    // Whenever the accepted start is about to be recorded, the other window
    // has just written: more refusals than one write has attempts.
    let refusals = MAX_WRITE_ATTEMPTS + 3;
    world.store.beforeWrite = (args) => {
      const doc = args.data as LocalDocument;
      if (doc.pending.length === 0 && doc.entries.length > 0 && refusals > 0) {
        refusals -= 1;
        throw 'LOCAL_CONFLICT';
      }
    };
    const running = await start(world);
    for (let round = 0; round < 40 && world.team().pending.length > 0; round += 1) await settle(100);
    expect(refusals).toBe(0);
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
    expect(world.team().entries[0]).toMatchObject({ id: running.id, state: 'running', version: 1 });
    expect(world.server.entries).toHaveLength(1);
    expect(world.window().syncStatus()).toMatchObject({ pending: 0, offline: false });
  });

  it('shows the change still waiting when the other window keeps winning, and sends it with the next pass', async () => {
    const world = await online();
    let contended = true;
    world.store.beforeWrite = (args) => {
      const doc = args.data as LocalDocument;
      if (contended && doc.pending.length === 0 && doc.entries.length > 0) throw 'LOCAL_CONFLICT';
    };
    await start(world);
    for (let round = 0; round < 40; round += 1) await settle(100);
    expect(world.window().syncStatus()).toMatchObject({ pending: 1, offline: false });
    expect(world.team().pending).toHaveLength(1);
    contended = false;
    expect(await world.window().flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', pending: 0 });
    expect(world.server.entries).toHaveLength(1);
    expect(world.window().syncStatus()).toMatchObject({ pending: 0 });
  });
});

describe('a large queue', () => {
  async function queued(world: World, count: number, kind: 'duration' | 'timer'): Promise<void> {
    await world.window().mutateStore(
      (doc) => {
        for (let i = 0; i < count; i += 1) {
          const start = NOW - 86_400 + i * 120;
          const entry = {
            id: `${kind}-${i}`,
            memberId: world.server.member.id,
            projectId: 'p-site',
            taskId: null,
            description: `n${i}`,
            kind,
            state: 'finished',
            workDate: kind === 'duration' ? '2025-03-09' : null,
            seconds: 60,
            version: 2,
            segments: kind === 'duration' ? [] : [{ startedAt: start, endedAt: start + 60 }],
          } as unknown as TimeEntry;
          doc.entries.unshift(entry);
          doc.pending.push({ mutationId: `${kind}-m${i}`, baseVersion: null, entry });
        }
      },
      false,
      false,
    );
  }

  it.each([
    ['manual entries', 'duration', 1],
    ['timer items, marked as possibly sent first', 'timer', 2],
  ] as const)('reads the store once and records a pass of %s in few writes', async (_label, kind, writes) => {
    const world = await online();
    await queued(world, 60, kind);
    const before = { ...world.store.stats };
    expect(await world.window().flush(world.server.apiFetch)).toMatchObject({
      outcome: 'done',
      uploaded: 60,
      pending: 0,
    });
    // The pass's first read, then one read per compare-and-set write.
    expect(world.store.stats.writes - before.writes).toBe(writes);
    expect(world.store.stats.reads - before.reads).toBe(1 + writes);
    expect(world.server.applied()).toHaveLength(60);
    // The computer holds the server's entries in place of its own copies.
    expect(
      world
        .team()
        .entries.map((entry) => entry.id)
        .sort(),
    ).toEqual(world.server.entries.map((entry) => entry.id).sort());
  });

  it('sends accepted items again under their keys when their batch could not be recorded', async () => {
    const world = await online();
    await queued(world, 5, 'duration');
    world.store.beforeWrite = () => {
      world.store.beforeWrite = null;
      throw 'Impossible d’enregistrer le journal local.';
    };
    await expect(world.window().flush(world.server.apiFetch)).rejects.toThrow(
      'Impossible d’enregistrer le journal local.',
    );
    expect(world.team().pending).toHaveLength(5);
    expect(await world.window(0).flush(world.server.apiFetch)).toMatchObject({
      outcome: 'done',
      uploaded: 5,
      pending: 0,
    });
    expect(world.server.entries).toHaveLength(5);
    expect(world.server.requests.filter((r) => r.path === '/sync/import').map((r) => r.outcome)).toEqual([
      ...Array(5).fill('applied'),
      ...Array(5).fill('replayed'),
    ]);
  });

  it('records what the other window changed meanwhile together with its own batch (two windows)', async () => {
    const world = await online({ windows: 2 });
    await queued(world, 20, 'duration');
    // While window 1 uploads, window 2 queues a manual entry and a timer.
    world.server.latency = { before: 1, after: 1 };
    const pass = world.window(0).flush(world.server.apiFetch);
    await settle(8);
    await world
      .window(1)
      .nativeRequest(
        world.server.apiFetch,
        '/time-entries',
        'POST',
        { projectId: 'p-site', kind: 'duration', workDate: '2025-03-10', duration: '1h' },
        'late-form',
      );
    await start(world, world.window(1));
    expect(await pass).toMatchObject({ outcome: 'done' });
    await Promise.all(world.windows.map((engine) => engine.flush(world.server.apiFetch)));
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
    expect(world.server.entries).toHaveLength(22);
    expect(new Set(world.server.applied().map((request) => request.key)).size).toBe(22);
  });
});

describe('answers that never arrived', () => {
  it('never moves the last contact or the clock back with a replayed answer', async () => {
    const world = await online();
    const engine = world.window();
    await whileAway(world, () => manual(world, { kind: 'duration', workDate: '2025-03-10', duration: '1h' }, 'k'));
    world.clock.advance(10);
    world.server.faults.push({ path: '/sync/import', lose: true });
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'offline' });
    // Three hours later the same item is sent again; the server answers the
    // entry it stored then, with its old time.
    world.clock.advance(3 * 3600);
    const before = world.team();
    expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done' });
    const after = world.team();
    expect(after.offset).toBe(before.offset);
    expect(after.lastOnline).toBe(NOW + 10);
    expect(world.server.entries).toHaveLength(1);
    const started = await start(world);
    expect(started.createdAt).toBe(NOW + 10 + 3 * 3600);
  });

  it.each(KEY_MODES)(
    'recovers the server’s version when a change follows an answer that was lost (%s keys)',
    async (keys) => {
      const world = await online({ keys });
      const engine = world.window();
      const running = await start(world);
      await settle();
      expect(world.server.entries[0]).toMatchObject({ state: 'running', version: 1 });
      // The pause reaches the server but its answer is lost...
      world.server.faults.push({ path: '/sync/time-entry', lose: true });
      world.clock.advance(60);
      const paused = await timer(world, 'pause', running.version);
      await settle();
      expect(world.server.entries[0]).toMatchObject({ state: 'paused', version: 2 });
      expect(engine.syncStatus().offline).toBe(true);
      // ...and the member resumes before the next upload.
      world.clock.advance(60);
      await timer(world, 'resume', paused.version);
      await settle();
      expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', conflict: '' });
      const [server] = world.server.entries;
      expect(server).toMatchObject({ state: 'running', version: 3 });
      const [local] = world.team().entries;
      expect(recorded(local)).toEqual(recorded(server));
      // The start, the pause whose answer was lost, the pause again exactly as
      // it went (answered from the server's record) to learn its version, then
      // the resume.
      expect(timerUploads(world)).toEqual([
        { state: 'running', baseVersion: null, outcome: 'applied' },
        { state: 'paused', baseVersion: 1, outcome: 'lost' },
        { state: 'paused', baseVersion: 1, outcome: 'replayed' },
        { state: 'running', baseVersion: 2, outcome: 'applied' },
      ]);
      expectOneBodyPerKey(world);
    },
  );

  it('never sends a replaced change after its replacement (two windows)', async () => {
    const world = await online({ windows: 2 });
    const [first, second] = world.windows;
    // Window 1 uploads the start, whose request is slow to reach the server.
    world.server.faults.push({ path: '/sync/time-entry', before: 20 });
    const running = await start(world, first);
    await settle(2);
    // Meanwhile the timer is stopped in window 2, which uploads at once.
    world.clock.advance(300);
    await timer(world, 'stop', running.version, second);
    await settle(60);
    await first.flush(world.server.apiFetch);
    expect(world.server.entries).toHaveLength(1);
    expect(world.server.entries[0]).toMatchObject({ state: 'finished', seconds: 300 });
    expect(recorded(world.team().entries[0])).toEqual(recorded(world.server.entries[0]));
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
  });
});

describe('a change whose earlier one is still on its way from the other window', () => {
  it('waits for that answer rather than be sent on a version the server has left', async () => {
    const world = await online({ windows: 2 });
    const [a, b] = world.windows;
    world.store.keepHistory = true;
    // A server that records a key only when the answer leaves.
    world.server.replayRecords = 'at-answer';
    const running = await start(world, a);
    await settle();
    // The pause is applied (version 2) but its answer is slow, then lost.
    world.server.faults.push({ path: '/sync/time-entry', lose: true, after: 60 });
    world.clock.advance(60);
    const paused = await timer(world, 'pause', running.version, a);
    await settle(2);
    world.clock.advance(60);
    await timer(world, 'resume', paused.version, a);
    // Window B waits while window A's copy of the pause is on its way,
    // instead of sending the resume on version 1; once A's answer is lost,
    // B sends the pause again as it went, answered as a repeat (version 2),
    // then the resume on it.
    expect(await b.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', conflict: '', pending: 0 });
    expect(world.server.requests.filter((r) => r.path === '/sync/time-entry').map((r) => r.outcome)).toEqual([
      'applied',
      'lost',
      'replayed',
      'applied',
    ]);
    expect(world.server.entries[0]).toMatchObject({ state: 'running', version: 3 });
    expect(recorded(world.team().entries[0])).toEqual(recorded(world.server.entries[0]));
    expect(world.store.history.filter((write) => JSON.parse(write.text).conflict !== '')).toEqual([]);
  });
});

describe('earlier uploads of a change, sent again only as they went', () => {
  it.each(KEY_MODES)('uploads a pause and a stop made offline: the server refuses nothing (%s keys)', async (keys) => {
    const world = await online({ keys });
    const running = await start(world);
    await settle();
    await whileAway(world, async () => {
      world.clock.advance(600);
      const paused = await timer(world, 'pause', running.version);
      // Its upload fails without an answer: as far as the window knows, it may have been applied.
      await settle();
      world.clock.advance(60);
      await timer(world, 'stop', paused.version);
    });
    expect(await world.window().flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', conflict: '' });
    // The pause goes again as it went, then the stop on its version.
    expect(timerUploads(world)).toEqual([
      { state: 'paused', baseVersion: 1, outcome: 'applied' },
      { state: 'finished', baseVersion: 2, outcome: 'applied' },
    ]);
    expect(world.server.entries[0]).toMatchObject({ state: 'finished', seconds: 600, version: 3 });
    expect(recorded(world.team().entries[0])).toEqual(recorded(world.server.entries[0]));
    expectOneBodyPerKey(world);
  });

  it.each(KEY_MODES)(
    'learns from the entry on the server that a refused copy of an earlier upload had landed (%s keys)',
    async (keys) => {
      const world = await online({ windows: 2, keys });
      const [a, b] = world.windows;
      world.store.keepHistory = true;
      // A server that records a key only when its answer leaves: a copy
      // arriving meanwhile is handled afresh.
      world.server.replayRecords = 'at-answer';
      const running = await start(world, a);
      await settle();
      // Window A's pause is applied (version 2); its answer is slow, then lost.
      world.server.faults.push({ path: '/sync/time-entry', lose: true, after: 400 });
      world.clock.advance(60);
      const paused = await timer(world, 'pause', running.version, a);
      await settle(2);
      world.clock.advance(60);
      await timer(world, 'resume', paused.version, a);
      // Past A's claim, window B sends the pause again while A's copy is
      // still being answered: refused. The resume, on version 1, is refused
      // too; the entry as the server holds it is the pause sent earlier, so
      // the resume goes again on its version.
      world.clock.advance(SEND_CLAIM_MS / 1000);
      expect(await b.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', conflict: '', pending: 0 });
      await settle(500);
      expect(timerUploads(world)).toEqual([
        { state: 'running', baseVersion: null, outcome: 'applied' },
        { state: 'paused', baseVersion: 1, outcome: 'lost' },
        { state: 'paused', baseVersion: 1, outcome: 'refused' },
        { state: 'running', baseVersion: 1, outcome: 'refused' },
        { state: 'running', baseVersion: 1, outcome: 'refused' },
        { state: 'running', baseVersion: 2, outcome: 'applied' },
      ]);
      expect(world.server.entries[0]).toMatchObject({ state: 'running', version: 3 });
      expect(recorded(world.team().entries[0])).toEqual(recorded(world.server.entries[0]));
      expect(world.store.history.filter((write) => JSON.parse(write.text).conflict !== '')).toEqual([]);
      expectOneBodyPerKey(world);
    },
  );
});

describe('a conflict stored by an earlier version of the program', () => {
  // The pause's answer was lost, the resume went on version 1 and was
  // refused: the conflict came of the program, not of another device.
  it('clears once the entry on the server shows the earlier upload, and the change goes on its version', async () => {
    const world = await online();
    const running = await start(world);
    await settle();
    world.server.faults.push({ path: '/sync/time-entry', lose: true });
    world.clock.advance(60);
    const paused = await timer(world, 'pause', running.version);
    await settle();
    world.clock.advance(60);
    await whileAway(world, () => timer(world, 'resume', paused.version));
    await world.window().mutateStore((document) => {
      const [item] = document.pending;
      item.unconfirmed = [
        ...(item.unconfirmed ?? []),
        { mutationId: item.mutationId, baseVersion: item.baseVersion, entry: structuredClone(item.entry) },
      ];
      document.conflict = SERVER_MESSAGES.syncConflict;
    });
    // The change, on its version, cannot reach the server this time.
    world.server.faults.push({ path: '/sync/time-entry', down: true, match: (body) => body.baseVersion === 2 });
    expect(await world.window().flush(world.server.apiFetch)).toMatchObject({ outcome: 'offline', conflict: '' });
    expect(world.team().pending).toMatchObject([{ baseVersion: 2, entry: { state: 'running' } }]);
    expect(await world.window().flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', conflict: '' });
    expect(world.server.entries[0]).toMatchObject({ state: 'running', version: 3 });
    expectOneBodyPerKey(world);
  });
});

describe('two windows uploading the same item', () => {
  /** A change of the timer queued while the server was away: a stop, or (still open to changes) a pause. */
  async function queued(world: World, action: 'stop' | 'pause'): Promise<PendingMutation> {
    const running = await start(world);
    await settle();
    world.clock.advance(60);
    await whileAway(world, () => timer(world, action, running.version));
    return world.team().pending[0];
  }

  it.each([
    // Both windows send the stop; the server applies it once.
    { action: 'stop' as const, outcomes: ['applied', 'replayed'], state: 'finished' },
    // A pause is claimed by the window that sends it: the other waits for its answer.
    { action: 'pause' as const, outcomes: ['applied'], state: 'paused' },
  ])('leaves one change on the server and no conflict ($action)', async ({ action, outcomes, state }) => {
    const world = await online({ windows: 2 });
    const item = await queued(world, action);
    world.server.latency = { before: 1, after: 3 };
    const results = await Promise.all(world.windows.map((engine) => engine.flush(world.server.apiFetch)));
    expect(results.map((result) => result.outcome)).toEqual(['done', 'done']);
    expect(
      world.server.requests
        .filter((request) => request.key === item.mutationId)
        .map((r) => r.outcome)
        .sort(),
    ).toEqual(outcomes);
    expect(world.server.entries[0]).toMatchObject({ state, version: 2 });
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
  });

  it('ignores a refusal of an item the other window had accepted meanwhile', async () => {
    const world = await online({ windows: 2 });
    world.store.keepHistory = true;
    const item = await queued(world, 'stop');
    // A server that keeps no replay records refuses the second copy (stale version).
    world.server.replayRecords = 'never';
    world.server.faults.push({ path: '/sync/time-entry', before: 5, times: 2 });
    const [late, early] = [world.window(1), world.window(0)];
    const results = await Promise.all([late.flush(world.server.apiFetch), early.flush(world.server.apiFetch)]);
    expect(world.server.requests.filter((r) => r.key === item.mutationId).map((r) => r.outcome)).toContain('refused');
    expect(results.map((result) => result.outcome)).toEqual(['done', 'done']);
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
    expect(world.store.history.every((write) => !write.text.includes('"conflict":"Ce temps'))).toBe(true);
  });

  it('clears a refusal recorded while the other window’s accepted upload was still answering', async () => {
    const world = await online({ windows: 2 });
    await queued(world, 'stop');
    // The server records a key only when its answer leaves: a copy arriving
    // in between is handled afresh and refused for its stale version.
    world.server.replayRecords = 'at-answer';
    world.server.faults.push({ path: '/sync/time-entry', after: 40 });
    const slow = world.window(0).flush(world.server.apiFetch);
    await settle(2);
    await world.window(1).flush(world.server.apiFetch);
    await slow;
    expect(world.server.requests.map((r) => r.outcome)).toContain('refused');
    const doc: LocalDocument = world.team();
    expect(doc).toMatchObject({ pending: [], conflict: '' });
    expect(world.server.entries[0]).toMatchObject({ state: 'finished', version: 2 });
  });
});

describe('no conflict the server did not cause', () => {
  const iso = (seconds: number) => new Date(seconds * 1000).toISOString();

  it('uploads a timer’s pause before a meeting entered inside it (two windows)', async () => {
    const world = await online({ windows: 2 });
    const [first, second] = world.windows;
    const running = await start(world, first);
    await settle();
    expect(world.server.entries[0]).toMatchObject({ state: 'running', version: 1 });
    let meeting!: TimeEntry;
    await whileAway(world, async () => {
      world.clock.advance(600);
      const paused = await timer(world, 'pause', running.version, second);
      world.clock.advance(3600);
      meeting = await manual(
        world,
        { kind: 'interval', startedAt: iso(NOW + 900), endedAt: iso(NOW + 3900), description: 'Réunion' },
        'meeting',
        first,
      );
      world.clock.advance(300);
      const resumed = await timer(world, 'resume', paused.version, second);
      world.clock.advance(600);
      await timer(world, 'stop', resumed.version, first);
    });
    expect(world.team().pending.map((item) => item.entry.id)).toEqual([running.id, meeting.id]);
    const results = await Promise.all(world.windows.map((engine) => engine.flush(world.server.apiFetch)));
    expect(results.map((result) => result.outcome)).toEqual(['done', 'done']);
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
    expect(world.server.requests.filter((request) => request.outcome === 'refused')).toEqual([]);
    const timerOnServer = world.server.entries.find((entry) => entry.id === running.id);
    expect(timerOnServer).toMatchObject({ state: 'finished', seconds: 1200 });
    expect(world.server.entries.find((entry) => entry.kind === 'interval')).toMatchObject({
      seconds: 3000,
      description: 'Réunion',
    });
  });

  it('never moves a queued change’s base back with an answer that arrives late (two windows)', async () => {
    const world = await online({ windows: 2 });
    const [a, b] = world.windows;
    // The start reaches the server; its answer is lost.
    world.server.faults.push({ path: '/sync/time-entry', lose: true });
    const running = await start(world, a);
    await settle();
    expect(world.server.entries[0]).toMatchObject({ version: 1 });
    world.clock.advance(60);
    await whileAway(world, () => timer(world, 'pause', running.version, a));
    // Window B sends the start again to learn its version; that answer is held back.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let holding = true;
    const slow: typeof world.server.apiFetch = async (...args) => {
      const answer = await world.server.apiFetch(...args);
      if (holding) {
        holding = false;
        await held;
      }
      return answer;
    };
    const late = b.flush(slow);
    await settle(5);
    expect(holding).toBe(false);
    // Window A waits while B's claim holds; past it (B's window might have
    // closed), A sends the start again too, uploads the pause (version 2)
    // and settles it.
    world.clock.advance(SEND_CLAIM_MS / 1000);
    expect(await a.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done', pending: 0 });
    expect(world.server.entries[0]).toMatchObject({ state: 'paused', version: 2 });
    // A resume queued offline on version 2, then B's answer (version 1) arrives.
    world.clock.advance(60);
    await whileAway(world, () => timer(world, 'resume', 2, a));
    expect(world.team().pending[0]).toMatchObject({ baseVersion: 2 });
    release();
    expect(await late).toMatchObject({ outcome: 'done', conflict: '' });
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
    expect(world.server.entries[0]).toMatchObject({ state: 'running', version: 3 });
    expect(world.server.requests.filter((request) => request.outcome === 'refused')).toEqual([]);
  });
});

describe('a stop stays a stop after the server refused the timer’s start', () => {
  // The phone's timer runs, so the server refuses the start of the
  // computer's timer. The member stops it: the stop reaches the server, but
  // the store does not learn it at once. Then the phone's timer ends, and the
  // refused start would now be applied, on top of the stop, if it went again.
  const isStop = (body: { entry?: { state?: string } }) => body?.entry?.state === 'finished';

  // How the stop's answer misses the store, and who uploads once the phone's
  // timer has ended.
  const cases: {
    name: string;
    windows: number;
    stopAnswer: Partial<Fault>;
    rounds?: number;
    next: (world: World) => Promise<unknown>;
  }[] = [
    {
      name: 'one window, the stop’s answer lost',
      windows: 1,
      stopAnswer: { lose: true },
      next: (world) => world.window().flush(world.server.apiFetch),
    },
    {
      name: 'two windows, the stop’s answer held while the other window uploads',
      windows: 2,
      stopAnswer: { after: 40 },
      rounds: 5,
      next: (world) => world.window(1).flush(world.server.apiFetch),
    },
    {
      name: 'the window reloaded in between',
      windows: 1,
      stopAnswer: { lose: true },
      next: (world) =>
        createEngine({
          invoke: world.store.invoke,
          now: world.clock.now,
          uuid: uuids(77),
          localTimeZone: () => 'Europe/Paris',
          pause: (ms) => settle(ms),
        }).flush(world.server.apiFetch),
    },
  ];

  it.each(cases.flatMap((entry) => KEY_MODES.map((keys) => ({ ...entry, keys }))))(
    '$name ($keys keys)',
    async ({ windows, stopAnswer, rounds, next, keys }) => {
      const world = await online({ windows, keys });
      world.server.phone('start');
      const running = await start(world);
      await settle();
      expect(world.team().conflict).toBe(SERVER_MESSAGES.syncTimer);
      world.clock.advance(60);
      world.server.faults.push({ path: '/sync/time-entry', ...stopAnswer, match: isStop });
      await timer(world, 'stop', running.version);
      await settle(rounds);
      world.server.phone('stop');
      await next(world);
      await settle(100);
      for (const engine of world.windows)
        expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done' });

      // The server took the stop, and never the start after it.
      expect(appliedStates(world, running.id)).toEqual(['finished']);
      const onServer = world.server.entries.find((entry) => entry.id === running.id);
      expect(onServer).toMatchObject({ state: 'finished', seconds: 60 });
      for (const engine of world.windows) {
        const { timer: active } = (await engine.nativeRequest(world.server.apiFetch, '/timer')) as { timer: unknown };
        expect(active).toBeNull();
        await engine.nativeRequest(world.server.apiFetch, '/time-entries?memberId=me&month=2025-03');
      }
      expect(world.team()).toMatchObject({ pending: [], conflict: '' });
      expect(recorded(world.team().entries.find((entry) => entry.id === running.id) as TimeEntry)).toEqual(
        recorded(onServer as TimeEntry),
      );
      expectOneBodyPerKey(world);
    },
  );
});

describe('a start still on its way when the timer is stopped', () => {
  // The start's upload is slow to reach the server. Meanwhile the member
  // stops the timer and the other window comes to upload the stop.
  const isStart = (body: { baseVersion: unknown; entry: { state: string } }) =>
    body.baseVersion === null && body.entry.state === 'running';
  const slowStart = (fault: Partial<Fault> = {}): Fault => ({
    path: '/sync/time-entry',
    before: 40,
    ...fault,
    match: isStart,
  });
  /** The start sent again by the other window is refused (the server handled it as a conflict of its own). */
  const refusedAgain: Fault = { path: '/sync/time-entry', status: 409, match: isStart };
  const lostStop: Fault = { path: '/sync/time-entry', lose: true, match: (body) => body.entry.state === 'finished' };

  async function stoppedWhileStarting(faults: Fault[], claimOutlived: boolean) {
    const world = await online({ windows: 2 });
    const [slow, quick] = world.windows;
    world.server.faults.push(...faults);
    const running = await start(world, slow);
    await settle(2);
    world.clock.advance(60);
    await timer(world, 'stop', running.version, slow);
    // A claim left behind (its window closed while sending) holds only so long.
    if (claimOutlived) world.clock.advance(SEND_CLAIM_MS / 1000);
    await quick.flush(world.server.apiFetch);
    await settle(100);
    for (const engine of world.windows) {
      expect(await engine.nativeRequest(world.server.apiFetch, '/timer')).toMatchObject({ timer: null });
    }
    await settle();
    for (const engine of world.windows)
      expect(await engine.flush(world.server.apiFetch)).toMatchObject({ outcome: 'done' });
    const onServer = world.server.entries.find((entry) => entry.id === running.id) as ServerEntry;
    expect(onServer).toMatchObject({ state: 'finished', seconds: 60 });
    expect(world.team()).toMatchObject({ pending: [], conflict: '' });
    expect(recorded(world.team().entries.find((entry) => entry.id === running.id) as TimeEntry)).toEqual(
      recorded(onServer),
    );
    expectOneBodyPerKey(world);
    return { world, running, onServer };
  }

  it('waits for the start’s answer before the stop goes', async () => {
    const { world, running, onServer } = await stoppedWhileStarting([slowStart()], false);
    expect(appliedStates(world, running.id)).toEqual(['running', 'finished']);
    expect(onServer.version).toBe(2);
  });

  it('past the claim, sends the start again as it went before the stop: the slow copy is a repeat', async () => {
    const { world, running, onServer } = await stoppedWhileStarting([slowStart()], true);
    expect(appliedStates(world, running.id)).toEqual(['running', 'finished']);
    expect(onServer.version).toBe(2);
    // The slow copy, sent first, reaches the server after the copy sent again: a repeat.
    const start = world.server.requests.filter((r) => r.path === '/sync/time-entry' && isStart(r.body as never));
    expect(start.map((r) => r.outcome)).toEqual(['replayed', 'applied']);
  });

  // When the start sent again is refused, the stop goes alone, and the slow
  // copy lands on top of it; what the server answers next shows the timer
  // running again: the stop goes again, as the member left it.
  it.each([
    { name: 'the start’s answer, once the stop was recorded', faults: [slowStart(), refusedAgain] },
    { name: 'the start’s answer, while the stop’s was lost', faults: [slowStart(), refusedAgain, lostStop] },
    { name: 'the next read, the start’s answer lost', faults: [slowStart({ lose: true }), refusedAgain] },
  ])('stops it again when it lands after the stop, told by $name', async ({ faults }) => {
    const { world, running, onServer } = await stoppedWhileStarting(faults, true);
    // The stop (version 1), the slow start on top of it (2), the stop again (3).
    expect(appliedStates(world, running.id).sort()).toEqual(['finished', 'finished', 'running']);
    expect(onServer.version).toBe(3);
  });
});

describe('a queue set aside while one of its uploads is on its way', () => {
  it('keeps what reached the server out of the computer’s copy until its month is read, then shows it once', async () => {
    // The first morning of a month; the entry goes on the evening before.
    const world = await online({ start: Date.UTC(2025, 3, 1, 6, 0, 0) });
    const engine = world.window();
    const api = world.server.apiFetch;
    const body = { kind: 'duration', duration: '1h', workDate: '2025-03-31', description: 'Revue' };
    await whileAway(world, () => manual(world, body, 'manual-1'));
    // The server takes the entry; its answer is slow to leave.
    world.server.faults.push({ path: '/sync/import', after: 200 });
    const pass = engine.flush(api);
    while (!world.server.requests.some((request) => request.path === '/sync/import')) await settle(1);
    await engine.archiveConflict();
    expect(await pass).toMatchObject({ outcome: 'done', pending: 0, conflict: '' });

    // The copy set aside holds it; the computer's entries do not, and
    // nothing goes again: the server keeps what reached it.
    const onServer = world.server.entries.map((entry) => entry.id);
    expect(onServer).toHaveLength(1);
    expect(world.team()).toMatchObject({ pending: [], entries: [], conflict: '' });
    const setAside = world.team().archives.flat();
    expect(setAside.map((item) => item.entry.description)).toEqual(['Revue']);
    expect(await engine.flush(api)).toMatchObject({ outcome: 'done', uploaded: 0 });

    // The times page of March shows it, once, as the server holds it.
    const page = (await engine.nativeRequest(api, '/time-entries?memberId=me&month=2025-03')) as { items: TimeEntry[] };
    expect(page.items.map((entry) => entry.id)).toEqual(onServer);
    expect(world.team().entries.map((entry) => entry.id)).toEqual(onServer);
    expect(world.server.requests.filter((request) => request.path === '/sync/import')).toHaveLength(1);
  });
});
