import { describe, expect, it } from 'vitest';
import { ApiError } from '../foundation/api';
import { LocalStoreError } from './context';
import { canonicalJson, refineOffset } from './router';
import { MESSAGES } from '../testing/engine/fake-native';
import { UNREACHABLE } from '../testing/engine/fake-server';
import { makeWorld, rejection, settle, signIn, START, type World } from '../testing/engine/world';
import type { TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';
import { timeEntry } from '../testing/records';

const DAY = 86_400;
const NEEDS_SERVER_VIEW = 'Cette vue nécessite le serveur. Vos temps locaux sont conservés.';
const NEEDS_SERVER_ACTION = 'Cette action nécessite le serveur. Le chronomètre reste utilisable hors connexion.';

async function online(options: Parameters<typeof makeWorld>[0] = {}): Promise<World> {
  const world = makeWorld(options);
  await signIn(world);
  return world;
}

function entry(id: string, fields: Partial<TimeEntry> = {}): TimeEntry {
  return timeEntry({
    id,
    memberId: '6a1f0c2e-0000-4000-8000-0000000000a1',
    projectId: 'p-site',
    seconds: 60,
    segments: [{ startedAt: START / 1000 - 3600, endedAt: START / 1000 - 3540 }],
    ...fields,
  });
}

describe('offline answers', () => {
  it.each([
    [29 * DAY, true],
    [30 * DAY, true],
    [31 * DAY, false],
  ])('%i seconds after the last contact: answered locally = %s', async (elapsed, answered) => {
    const world = await online();
    const engine = world.window();
    world.clock.advance(elapsed);
    world.server.up = false;
    const request = engine.nativeRequest(world.server.apiFetch, '/projects');
    if (answered) {
      expect(await request).toEqual(world.server.projects);
    } else {
      expect(await rejection(request)).toBe(UNREACHABLE);
    }
    expect(engine.syncStatus().offline).toBe(true);
  });

  it('answers the views it has and refuses the others and other members', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    world.server.up = false;
    world.clock.advance(90);
    const me = (await engine.nativeRequest(api, '/me')) as { serverNow: number; member: { id: string } };
    expect(me.serverNow).toBe(START / 1000 + 90);
    expect(me.member.id).toBe(world.server.member.id);
    expect(await engine.nativeRequest(api, '/setup')).toEqual({ required: false });
    expect(await engine.nativeRequest(api, '/members')).toEqual([world.server.member]);
    expect(await engine.nativeRequest(api, '/providers')).toEqual([]);
    expect(await engine.nativeRequest(api, '/timer')).toEqual({ timer: null, serverNow: START / 1000 + 90 });
    await expect(engine.nativeRequest(api, '/time-entries?memberId=me')).resolves.toMatchObject({ total: 0 });
    await expect(
      engine.nativeRequest(api, `/time-entries?memberIds=me,${world.server.member.id}`),
    ).resolves.toMatchObject({ total: 0 });
    for (const path of [
      '/time-entries?memberId=someone-else',
      '/time-entries?memberIds=me,someone-else',
      '/audit/unknown',
    ]) {
      await expect(engine.nativeRequest(api, path)).rejects.toThrow(NEEDS_SERVER_VIEW);
    }
  });

  it('needs the server for the assistant tokens and the audit log of a team store, which keeps no copy of them', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    // A team document carrying an audit list (as the personal space's does)
    // still must not answer it: the server's log is not that list.
    await engine.mutateStore(
      (doc) => {
        doc.audit = [{ id: 'a-1', action: 'time.delete', actorName: 'Moi', createdAt: 1, detail: '' }];
      },
      false,
      false,
    );
    world.server.up = false;
    for (const path of ['/mcp-tokens', '/audit']) {
      await expect(engine.nativeRequest(api, path)).rejects.toThrow(NEEDS_SERVER_VIEW);
    }

    // The personal space answers both from its own document.
    await engine.startPersonal('Jeanne Roux');
    await engine.mutateStore(
      (doc) => {
        doc.audit = [{ id: 'a-2', action: 'time.delete', actorName: 'Moi', createdAt: 2, detail: '' }];
      },
      false,
      true,
    );
    expect(await engine.nativeRequest(api, '/mcp-tokens')).toEqual([]);
    expect(await engine.nativeRequest(api, '/audit')).toEqual([
      { id: 'a-2', action: 'time.delete', actorName: 'Moi', createdAt: 2, detail: '' },
    ]);
  });

  it('pages the member’s entries, leaving deleted ones out and counting all that match', async () => {
    const world = await online();
    const engine = world.window();
    await engine.mutateStore(
      (doc) => {
        doc.entries = Array.from({ length: 120 }, (_, i) =>
          entry(`e-${i}`, { state: i === 5 ? 'deleted' : 'finished' }),
        );
        doc.entries.push(entry('feb', { kind: 'duration', workDate: '2025-02-27', segments: [] }));
      },
      false,
      false,
    );
    world.server.up = false;
    const page = (await engine.nativeRequest(world.server.apiFetch, '/time-entries?memberId=me&offset=50')) as {
      items: TimeEntry[];
      total: number;
    };
    expect(page.total).toBe(120);
    expect(page.items.map((item) => item.id)).toEqual(Array.from({ length: 50 }, (_, i) => `e-${i + 51}`));
    const february = (await engine.nativeRequest(world.server.apiFetch, '/time-entries?month=2025-02')) as {
      items: TimeEntry[];
    };
    expect(february.items.map((item) => item.id)).toEqual(['feb']);
  });

  it('refuses a change that needs the server, with the failure as its cause, and records timer actions', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    world.server.up = false;
    const error = await rejection(engine.nativeRequest(api, '/time-entries/e-1', 'PATCH', { version: 1 }));
    expect((error as Error).message).toBe(NEEDS_SERVER_ACTION);
    expect((error as Error).cause).toBe(UNREACHABLE);

    const started = (await engine.nativeRequest(api, '/timer/start', 'POST', {
      projectId: 'p-site',
      description: 'Maquette',
    })) as TimeEntry;
    world.clock.advance(120);
    const paused = (await engine.nativeRequest(api, '/timer/pause', 'POST', { version: started.version })) as TimeEntry;
    expect(paused).toMatchObject({ id: started.id, state: 'paused', seconds: 120, version: 2 });
    await settle();
    expect(world.team().pending.map((item) => item.entry.state)).toEqual(['paused']);
    expect(engine.syncStatus()).toMatchObject({ offline: true, pending: 1 });
  });

  it('passes a refusal of the server on and leaves the offline flag as it was', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    world.server.faults.push({
      path: '/time-entries/e-1',
      status: 409,
      message: 'Ce temps a changé. Actualisez avant de le corriger.',
    });
    const error = await rejection(engine.nativeRequest(api, '/time-entries/e-1', 'PATCH', { version: 1 }));
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(409);
    expect(engine.syncStatus().offline).toBe(false);

    world.server.up = false;
    await engine.nativeRequest(api, '/projects');
    world.server.up = true;
    world.server.faults.push({ path: '/projects', status: 503 });
    await expect(engine.nativeRequest(api, '/projects')).rejects.toBeInstanceOf(ApiError);
    expect(engine.syncStatus().offline).toBe(true);
  });
});

describe('local changes', () => {
  it('answers the timer from the queue without asking the server, and starts an upload', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    world.server.up = false;
    const started = (await engine.nativeRequest(api, '/timer/start', 'POST', { projectId: 'p-site' })) as TimeEntry;
    await settle();
    world.server.up = true;
    world.server.requests.length = 0;
    const answer = (await engine.nativeRequest(api, '/timer')) as { timer: TimeEntry };
    expect(answer.timer.id).toBe(started.id);
    await settle();
    expect(world.server.requests.map((request) => request.path)).toEqual(['/sync/time-entry']);
    expect(world.team().pending).toEqual([]);
  });

  it('stores one entry and one queued item for a repeated submission', async () => {
    const world = await online();
    const engine = world.window();
    world.server.up = false;
    const body = { projectId: 'p-site', kind: 'duration', workDate: '2025-03-10', duration: '1h30', allowOverlap: 1 };
    const first = (await engine.nativeRequest(
      world.server.apiFetch,
      '/time-entries',
      'POST',
      body,
      'form-key',
    )) as TimeEntry;
    const second = await engine.nativeRequest(world.server.apiFetch, '/time-entries', 'POST', body, 'form-key');
    expect(second).toEqual(first);
    expect(first).toMatchObject({ id: 'form-key', seconds: 5400, state: 'finished' });
    await settle();
    const doc = world.team();
    expect(doc.entries.map((item) => item.id)).toEqual(['form-key']);
    expect(doc.pending).toEqual([
      { mutationId: expect.any(String), baseVersion: null, entry: first, allowOverlap: true },
    ]);
  });

  it('refuses a new start while a conflict is stored, but still records other actions', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    world.server.up = false;
    const started = (await engine.nativeRequest(api, '/timer/start', 'POST', { projectId: 'p-site' })) as TimeEntry;
    await settle();
    await engine.mutateStore(
      (doc) => {
        doc.conflict = 'Refusé.';
      },
      true,
      false,
    );
    world.clock.advance(60);
    await engine.nativeRequest(api, '/timer/stop', 'POST', { version: started.version });
    await expect(engine.nativeRequest(api, '/timer/start', 'POST', { projectId: 'p-site' })).rejects.toThrow(
      'Résolvez le conflit de synchronisation avant de démarrer un nouveau temps.',
    );
  });

  it('needs a first connection before recording anything', async () => {
    const world = makeWorld();
    world.store.memberId = world.server.member.id;
    world.server.up = false;
    await expect(
      world.window().nativeRequest(world.server.apiFetch, '/timer/start', 'POST', { projectId: 'p-site' }),
    ).rejects.toThrow('Connectez-vous une première fois pour préparer le mode hors connexion.');
  });
});

describe('copies of server answers', () => {
  it('refreshes the stored session only after 300 seconds, or when it or the clock changed', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    const revision = world.store.revisionOf(false);
    world.clock.advance(299);
    await engine.nativeRequest(api, '/me');
    expect(world.store.revisionOf(false)).toBe(revision);
    world.clock.advance(1);
    await engine.nativeRequest(api, '/me');
    expect(world.store.revisionOf(false)).toBe(revision + 1);
    expect(world.team()).toMatchObject({ lastOnline: START / 1000 + 300, session: { serverNow: START / 1000 + 300 } });

    world.server.csrf = 'csrf-2';
    await engine.nativeRequest(api, '/me');
    expect(world.team().session.csrf).toBe('csrf-2');
    expect(world.store.events).toEqual([]); // copies of server answers are never announced
  });

  it('moves the clock offset only as far as the answer proves', () => {
    // Answered at server second 1000, between 900.5 and 902.5 on the computer:
    // the true offset lies between 97.5 and 100.5.
    const timing = { sent: 900.5, received: 902.5 };
    expect(refineOffset(99, 1000, timing)).toBe(99);
    expect(refineOffset(90, 1000, timing)).toBe(97.5);
    expect(refineOffset(130, 1000, timing)).toBe(100.5);
    expect(refineOffset(Number.NaN, 1000, timing)).toBe(97.5);
  });

  it('compares sessions by value, whatever the key order', () => {
    expect(canonicalJson({ b: 1, a: { d: [1, { f: 1, e: 2 }], c: null } })).toBe(
      '{"a":{"c":null,"d":[1,{"e":2,"f":1}]},"b":1}',
    );
  });

  it('keeps queued entries first and never more than 5000', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    await engine.mutateStore(
      (doc) => {
        doc.entries = Array.from({ length: 5000 }, (_, i) => entry(`old-${i}`));
      },
      false,
      false,
    );
    world.server.up = false;
    const manual = (await engine.nativeRequest(
      api,
      '/time-entries',
      'POST',
      {
        projectId: 'p-site',
        kind: 'duration',
        workDate: '2025-03-09',
        duration: '2h',
      },
      'manual-1',
    )) as TimeEntry;
    await settle();
    world.server.up = true;
    world.server.faults.push({ path: '/sync/*', status: 503, times: 5 });
    world.server.entries = Array.from({ length: 3 }, (_, i) => ({
      ...entry(`srv-${i}`),
      memberId: world.server.member.id,
    }));
    await engine.nativeRequest(api, '/time-entries?memberId=me&limit=200');
    const ids = world.team().entries.map((item) => item.id);
    expect(ids.slice(0, 4)).toEqual([manual.id, 'srv-0', 'srv-1', 'srv-2']);
    expect(ids).toHaveLength(5000);
    expect(ids.at(-1)).toBe('old-4995');
  });

  it('forgets an own entry that the whole month’s page no longer holds, and only then', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    const me = world.server.member.id;
    const now = START / 1000;
    const hour = (id: string, day: string, fields: Partial<TimeEntry> = {}) =>
      entry(id, {
        memberId: me,
        seconds: 3600,
        updatedAt: now - 86_400,
        segments: [
          { startedAt: Date.parse(`${day}T08:00:00Z`) / 1000, endedAt: Date.parse(`${day}T09:00:00Z`) / 1000 },
        ],
        ...fields,
      });
    world.server.entries = [hour('kept', '2025-03-03'), hour('deleted-there', '2025-03-04')];
    const march = '/time-entries?memberId=me&month=2025-03';
    await engine.nativeRequest(api, march);
    // Changed on the server meanwhile: one deleted, one added. Locally, an
    // entry of February and one whose upload settled after the page was made.
    world.server.entries = [world.server.entries[0], hour('added-there', '2025-03-06')];
    await engine.mutateStore(
      (doc) => {
        doc.entries.push(hour('february', '2025-02-27'), hour('settled-later', '2025-03-05', { updatedAt: now + 60 }));
      },
      false,
      false,
    );
    const stored = () =>
      world
        .team()
        .entries.map((item) => item.id)
        .sort();

    // Part of the month only (a first page of one, or a later page): nothing is known of the rest.
    await engine.nativeRequest(api, `${march}&limit=1`);
    await engine.nativeRequest(api, `${march}&offset=50`);
    expect(stored()).toEqual(['deleted-there', 'february', 'kept', 'settled-later']);

    await engine.nativeRequest(api, march);
    expect(stored()).toEqual(['added-there', 'february', 'kept', 'settled-later']);

    world.server.up = false;
    const page = (await engine.nativeRequest(api, '/time-entries?memberId=me&month=2025-03')) as { total: number };
    expect(page.total).toBe(3);
    const report = (await engine.nativeRequest(api, `/reports/monthly?month=2025-03&memberIds=${me}`)) as {
      totalSeconds: number;
    };
    expect(report.totalSeconds).toBe(3 * 3600);
  });

  it('lets a server timer answer remove a local running entry that is not queued', async () => {
    const world = await online();
    const engine = world.window();
    await engine.mutateStore(
      (doc) => {
        doc.entries.unshift(
          entry('stale', {
            kind: 'timer',
            state: 'running',
            updatedAt: START / 1000 - 60,
            segments: [{ startedAt: START / 1000 - 60, endedAt: null }],
          }),
        );
      },
      false,
      false,
    );
    expect(await engine.nativeRequest(world.server.apiFetch, '/timer')).toEqual({
      timer: null,
      serverNow: START / 1000,
    });
    expect(world.team().entries).toEqual([]);
  });

  it('lets the server stop a copied timer within the second it was copied', async () => {
    // The phone starts its timer, the window copies it, and the phone stops
    // it before the clock has moved on: the copy is older than the next
    // answer, whatever its time says.
    const world = await online();
    const engine = world.window();
    world.server.phone('start');
    const { timer } = (await engine.nativeRequest(world.server.apiFetch, '/timer')) as { timer: TimeEntry };
    expect(world.team().entries.map((item) => [item.id, item.state])).toEqual([[timer.id, 'running']]);
    world.server.phone('stop');
    expect(await engine.nativeRequest(world.server.apiFetch, '/timer')).toMatchObject({ timer: null });
    expect(world.team().entries).toEqual([]);
  });

  it('copies nothing into a store that has no document yet, and does not fail for it', async () => {
    const world = makeWorld();
    world.store.memberId = world.server.member.id;
    await expect(world.window().nativeRequest(world.server.apiFetch, '/projects')).resolves.toEqual(
      world.server.projects,
    );
    expect(world.store.peek(false)).toBeNull();
  });

  it('lets two windows make the first copy at once', async () => {
    const world = makeWorld({ windows: 2 });
    world.store.memberId = world.server.member.id;
    world.server.latency = { before: 0, after: 2 };
    await Promise.all(world.windows.map((engine) => engine.nativeRequest(world.server.apiFetch, '/me')));
    expect(world.team().session.member.id).toBe(world.server.member.id);
  });
});

describe('answers that arrive after newer changes', () => {
  async function runningOnServer() {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    const started = (await engine.nativeRequest(api, '/timer/start', 'POST', { projectId: 'p-site' })) as TimeEntry;
    await settle();
    expect(world.server.entries[0]).toMatchObject({ id: started.id, state: 'running', version: 1 });
    return { world, engine, api, started };
  }

  it('does not bring a stopped timer back', async () => {
    const { world, engine, api, started } = await runningOnServer();
    world.clock.advance(600);
    // The timer is read while running; its answer is held back until the
    // stop has been uploaded and settled.
    world.server.faults.push({ path: '/timer', after: 30 });
    const read = engine.nativeRequest(api, '/timer');
    await engine.nativeRequest(api, '/timer/stop', 'POST', { version: started.version });
    await settle(10);
    expect(world.server.entries[0]).toMatchObject({ state: 'finished', version: 2 });
    expect(await read).toEqual({ timer: null, serverNow: START / 1000 + 600 });
    const [local] = world.team().entries;
    expect(local).toMatchObject({ id: started.id, state: 'finished', version: 2, seconds: 600 });
  });

  it('does not bring back a timer stopped as empty once the month’s page has left it out', async () => {
    const { world, engine, api, started } = await runningOnServer();
    // Read while running; the answer comes after the stop within the same
    // second (the timer removed as empty) was settled and the month's page,
    // which never holds such a timer, was read.
    world.server.faults.push({ path: '/timer', after: 40 });
    const read = engine.nativeRequest(api, '/timer');
    await engine.nativeRequest(api, '/timer/stop', 'POST', { version: started.version });
    await settle(10);
    expect(world.server.entries[0]).toMatchObject({ state: 'deleted', version: 2 });
    world.clock.advance(1);
    await engine.nativeRequest(api, '/time-entries?memberId=me&month=2025-03');
    expect(await read).toMatchObject({ timer: null });
    expect(world.team().entries.filter((item) => item.state !== 'deleted')).toEqual([]);
    // Offline, the window answers from its copy: still no timer to act on.
    world.server.up = false;
    expect(await engine.nativeRequest(api, '/timer')).toMatchObject({ timer: null });
  });

  it('keeps a timer started while an older answer without a timer was on its way', async () => {
    const world = await online();
    const engine = world.window();
    const api = world.server.apiFetch;
    world.server.faults.push({ path: '/timer', after: 30 });
    const read = engine.nativeRequest(api, '/timer');
    const started = (await engine.nativeRequest(api, '/timer/start', 'POST', { projectId: 'p-site' })) as TimeEntry;
    await settle(10);
    expect(world.team().pending).toEqual([]);
    const answer = (await read) as { timer: TimeEntry | null };
    expect(answer.timer?.id).toBe(started.id);
    expect(world.team().entries.map((item) => [item.id, item.state])).toEqual([[started.id, 'running']]);
  });

  it('does not take an older version of an entry from a page of entries', async () => {
    const { world, engine, api, started } = await runningOnServer();
    world.clock.advance(60);
    world.server.faults.push({ path: '/time-entries?memberId=me', after: 30 });
    const read = engine.nativeRequest(api, '/time-entries?memberId=me');
    await engine.nativeRequest(api, '/timer/pause', 'POST', { version: started.version });
    await settle(10);
    const page = (await read) as { items: TimeEntry[] };
    expect(page.items.map((item) => [item.state, item.version])).toEqual([['paused', 2]]);
    expect(world.team().entries.map((item) => [item.state, item.version])).toEqual([['paused', 2]]);
  });
});

describe('failures of the local store', () => {
  it.each([
    ['a copy that cannot be written', 'offline_write', 'Impossible d’enregistrer le journal local.'],
    ['another member’s document', 'offline_write', MESSAGES.otherMember],
    ['a store that cannot be read', 'offline_read', MESSAGES.damaged],
  ])('reach the caller as they are, not as the server being away: %s', async (_label, command, message) => {
    const world = await online();
    const engine = world.window();
    world.clock.advance(400);
    world.store.failNext(command, message);
    const path = command === 'offline_read' ? '/timer' : '/me';
    const error = await rejection(engine.nativeRequest(world.server.apiFetch, path));
    expect(error).toBeInstanceOf(LocalStoreError);
    expect((error as Error).message).toBe(message);
    expect(engine.syncStatus().offline).toBe(false);
  });

  it('answers a read whose copy the other window keeps outrunning, and copies it next time', async () => {
    const world = await online();
    const engine = world.window();
    world.server.projects[0] = { ...world.server.projects[0], name: 'Refonte du site (v2)' };
    world.store.beforeWrite = () => {
      throw 'LOCAL_CONFLICT';
    };
    expect(await engine.nativeRequest(world.server.apiFetch, '/projects')).toEqual(world.server.projects);
    expect(world.team().projects[0].name).toBe('Refonte du site');
    world.store.beforeWrite = null;
    await engine.nativeRequest(world.server.apiFetch, '/projects');
    expect(world.team().projects[0].name).toBe('Refonte du site (v2)');
  });

  it('reports the unreachable server, not the missing session, when nobody is signed in', async () => {
    const world = makeWorld();
    world.store.token = null;
    world.server.up = false;
    expect(await rejection(world.window().nativeRequest(world.server.apiFetch, '/setup'))).toBe(UNREACHABLE);
  });

  it('answers a timer action with the store’s message', async () => {
    const world = await online();
    const engine = world.window();
    world.store.failNext('offline_write', MESSAGES.tooBigToWrite);
    await expect(
      engine.nativeRequest(world.server.apiFetch, '/timer/start', 'POST', { projectId: 'p-site' }),
    ).rejects.toThrow(MESSAGES.tooBigToWrite);
    expect((world.team() as LocalDocument).entries).toEqual([]);
  });
});
