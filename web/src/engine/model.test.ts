// Random sequences of what members and networks do — timer actions and
// manual entries in two windows, the server going away and coming back,
// answers lost after the server applied the change, temporary failures, slow
// requests, answers held back while the member goes on, meetings entered
// inside a timer's pause and both windows uploading at once — each followed by the checks
// that matter: every local change reaches the server exactly once or is set
// aside, no conflict appears that the server did not cause, and the server
// ends with what the member recorded. Seeds are fixed, so a failing sequence
// can be replayed with `runSequence(seed)`.
import { describe, expect, it } from 'vitest';
import { LocalStoreError } from './context';
import { dateInTimeZone } from './time';
import { findActiveEntry } from './timer';
import type { Fault } from '../testing/engine/fake-server';
import { makeWorld, random, settle, START, type World } from '../testing/engine/world';
import type { TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';

const SEEDS = 300;
const STEPS = 40;
const SERVER_OFFSET = 37;

interface Recorded {
  kind: string;
  state: string;
  seconds: number;
  description: string;
  projectId: string;
  taskId: string | null;
  workDate: string | null;
  segments: unknown;
}

function recorded(entry: Recorded): Recorded {
  const { kind, state, seconds, description, projectId, taskId, workDate, segments } = entry;
  return { kind, state, seconds, description, projectId, taskId, workDate, segments };
}

function closedSeconds(entry: TimeEntry): number {
  return entry.segments.reduce((sum, s) => sum + (s.endedAt === null ? 0 : s.endedAt - s.startedAt), 0);
}

type Op = (world: World) => Promise<unknown>;

function operations(next: () => number, log: string[], background: Promise<unknown>[], unexpected: unknown[]): Op {
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)];
  const keys: string[] = [];
  const forms = new Map<string, Record<string, unknown>>();
  let counter = 0;
  const choices: [number, (world: World) => Op][] = [
    [
      5,
      () => async (world) => {
        const w = pick([0, 1]);
        const project = pick(['p-site', 'p-support']);
        const taskId = next() < 0.2 ? 't-maquettes' : null;
        log.push(`w${w} start ${project} ${taskId}`);
        return world.window(w).nativeRequest(world.server.apiFetch, '/timer/start', 'POST', {
          projectId: project,
          taskId,
          description: `travail ${(counter += 1)}`,
        });
      },
    ],
    [
      9,
      () => async (world) => {
        const w = pick([0, 1]);
        const action = pick(['pause', 'resume', 'stop', 'stop']);
        const active = findActiveEntry(world.team());
        const version = (active?.version ?? 1) - (next() < 0.1 ? 1 : 0);
        log.push(`w${w} ${action} v${version}`);
        return world.window(w).nativeRequest(world.server.apiFetch, `/timer/${action}`, 'POST', { version });
      },
    ],
    [
      3,
      () => async (world) => {
        const w = pick([0, 1]);
        const now = Math.floor(world.clock.now() / 1000 + SERVER_OFFSET - 1);
        // A form sends the same body again under its key (a double submission).
        const repeat = keys.length > 0 && next() < 0.15 ? pick(keys) : null;
        const key = repeat ?? `manual-${(counter += 1)}`;
        const body = forms.get(key) ?? {
          projectId: pick(['p-site', 'p-support']),
          kind: 'duration',
          workDate: dateInTimeZone(now - pick([0, 86_400]), 'Europe/Paris'),
          duration: pick(['15 min', '1h', '2h30']),
          description: 'saisie',
        };
        keys.push(key);
        forms.set(key, body);
        log.push(`w${w} duration ${key}`);
        return world.window(w).nativeRequest(world.server.apiFetch, '/time-entries', 'POST', body, key);
      },
    ],
    [
      3,
      () => async (world) => {
        const w = pick([0, 1]);
        // Half-hour slots two days back: far from the timers, and some taken twice.
        const start = START / 1000 - 2 * 86_400 + Math.floor(next() * 30) * 1800;
        const key = `interval-${(counter += 1)}`;
        const allowOverlap = next() < 0.3;
        log.push(`w${w} interval ${start} ${allowOverlap}`);
        return world.window(w).nativeRequest(
          world.server.apiFetch,
          '/time-entries',
          'POST',
          {
            projectId: 'p-site',
            kind: 'interval',
            startedAt: new Date(start * 1000).toISOString(),
            endedAt: new Date((start + 1800) * 1000).toISOString(),
            allowOverlap,
          },
          key,
        );
      },
    ],
    [
      3,
      () => async (world) => {
        // A meeting entered inside the running pause of the timer: the server
        // must get the pause before the meeting, or it sees an overlap.
        const w = pick([0, 1]);
        const doc = world.team();
        const active = findActiveEntry(doc);
        const pausedAt = active?.state === 'paused' ? (active.segments.at(-1)?.endedAt ?? null) : null;
        const now = Math.floor(world.clock.now() / 1000 + doc.offset);
        if (pausedAt === null || now - pausedAt < 2) {
          log.push(`w${w} meeting: no pause`);
          return undefined;
        }
        const start = pausedAt + Math.floor(next() * ((now - pausedAt) / 2));
        const end = Math.min(now, start + 1 + Math.floor(next() * (now - start)));
        const key = `meeting-${(counter += 1)}`;
        log.push(`w${w} meeting ${start}-${end} ${key}`);
        return world.window(w).nativeRequest(
          world.server.apiFetch,
          '/time-entries',
          'POST',
          {
            projectId: 'p-support',
            kind: 'interval',
            startedAt: new Date(start * 1000).toISOString(),
            endedAt: new Date(end * 1000).toISOString(),
            description: 'réunion',
          },
          key,
        );
      },
    ],
    [
      2,
      () => async (world) => {
        // A pass left running in the background while the member goes on:
        // its answers may arrive long after other changes were made.
        const w = pick([0, 1]);
        log.push(`w${w} flush in the background`);
        background.push(
          world
            .window(w)
            .flush(world.server.apiFetch)
            .catch((error: unknown) => {
              if (error instanceof LocalStoreError) unexpected.push(error);
            }),
        );
      },
    ],
    [
      4,
      () => async (world) => {
        const w = pick([0, 1]);
        const path = pick(['/timer', '/timer', '/me', '/projects', '/time-entries?memberId=me&limit=200']);
        log.push(`w${w} GET ${path}`);
        return world.window(w).nativeRequest(world.server.apiFetch, path);
      },
    ],
    [
      3,
      () => async (world) => {
        const both = next() < 0.5;
        log.push(both ? 'flush both' : 'flush');
        const engines = both ? world.windows : [world.window(pick([0, 1]))];
        return Promise.all(engines.map((engine) => engine.flush(world.server.apiFetch)));
      },
    ],
    [
      3,
      () => async (world) => {
        world.server.up = !world.server.up;
        log.push(world.server.up ? 'server back' : 'server away');
      },
    ],
    [
      3,
      () => async (world) => {
        const fault: Fault = pick<Fault>([
          { path: '/sync/*', lose: true },
          { path: '/sync/*', status: pick([500, 503, 429]) },
          { path: '/sync/*', before: 1 + Math.floor(next() * 6), after: Math.floor(next() * 6), times: 2 },
          // An answer held back while several other steps run, then delivered.
          { path: '/sync/*', after: 20 + Math.floor(next() * 200), times: 1 + Math.floor(next() * 2) },
          { path: '/timer', after: 1 + Math.floor(next() * 8) },
          { path: '/time-entries*', after: 1 + Math.floor(next() * 8) },
        ]);
        log.push(`fault ${JSON.stringify(fault)}`);
        world.server.faults.push(fault);
      },
    ],
    [
      3,
      () => async (world) => {
        const seconds = pick([1, 7, 60, 300, 3600]) + (next() < 0.2 ? 0.5 : 0);
        log.push(`clock +${seconds}`);
        world.clock.advance(seconds);
      },
    ],
  ];
  const total = choices.reduce((sum, [weight]) => sum + weight, 0);
  return async (world) => {
    let roll = next() * total;
    for (const [weight, make] of choices) {
      roll -= weight;
      if (roll < 0) return make(world)(world);
    }
    return undefined;
  };
}

/** Runs one random sequence and checks it; throws with the sequence's log on a failure. */
export async function runSequence(seed: number): Promise<void> {
  const next = random(seed);
  const log: string[] = [];
  const world = makeWorld({ windows: 2, seed, serverOffset: SERVER_OFFSET, start: START + 250 });
  // One seed in four plays a server that handles duplicates concurrently: a
  // copy of a change arriving before the first one's answer left is refused.
  const concurrentServer = seed % 4 === 3;
  if (concurrentServer) world.server.replayRecords = 'at-answer';
  world.store.keepHistory = true;
  world.store.memberId = world.server.member.id;
  await world.window(0).nativeRequest(world.server.apiFetch, '/me');
  await world.window(0).nativeRequest(world.server.apiFetch, '/projects');
  const initial = world.team();
  const unexpected: unknown[] = [];
  const background: Promise<unknown>[] = [];
  const op = operations(next, log, background, unexpected);

  try {
    for (let step = 0; step < STEPS; step += 1) {
      const batch = Array.from({ length: 1 + Math.floor(next() * 3) }, () => op(world));
      for (const outcome of await Promise.allSettled(batch)) {
        if (outcome.status === 'rejected' && outcome.reason instanceof LocalStoreError) unexpected.push(outcome.reason);
      }
      await settle(Math.floor(next() * 4));
    }

    // The network comes back for good; both windows upload until done.
    world.server.up = true;
    world.server.faults = [];
    await Promise.all(background);
    await settle(100);
    let outcomes: string[] = [];
    for (let round = 0; round < 10; round += 1) {
      outcomes = (await Promise.all(world.windows.map((engine) => engine.flush(world.server.apiFetch)))).map(
        (result) => result.outcome,
      );
      if (outcomes.every((outcome) => outcome === 'done')) break;
    }
    for (const engine of world.windows) {
      await engine.nativeRequest(world.server.apiFetch, '/timer');
      await engine.nativeRequest(world.server.apiFetch, '/time-entries?memberId=me&limit=200');
    }
    await settle(20);

    expect(unexpected).toEqual([]);
    expect(outcomes).toEqual(['done', 'done']);
    const final: LocalDocument = world.team();
    expect(final.pending).toEqual([]);
    expect(final.conflict).toBe('');
    expect(final.archives).toEqual([]);

    // Every change the member recorded, in its last queued form.
    const team = world.store.history.filter((write) => write.key.endsWith(`:${world.server.member.id}`));
    const lastQueued = new Map<string, TimeEntry>();
    let lastOnline = initial.lastOnline;
    let offset = initial.offset;
    for (const write of team) {
      const doc = JSON.parse(write.text) as LocalDocument;
      for (const item of doc.pending) lastQueued.set(item.entry.id, item.entry);
      if (!concurrentServer) expect(doc.conflict, 'a conflict the server did not cause').toBe('');
      expect(doc.lastOnline).toBeGreaterThanOrEqual(lastOnline);
      expect(doc.offset).toBeGreaterThanOrEqual(offset);
      lastOnline = doc.lastOnline;
      offset = doc.offset;
    }

    // Each reached the server exactly once, as it was last recorded.
    const serverIds = world.server.entries.map((entry) => entry.id);
    expect(new Set(serverIds).size).toBe(serverIds.length);
    expect(world.server.entries).toHaveLength(lastQueued.size);
    for (const [id, entry] of lastQueued) {
      if (entry.kind !== 'duration')
        expect(entry.seconds, 'seconds are the closed segments').toBe(closedSeconds(entry));
      const serverId = entry.kind === 'timer' ? id : world.server.imported.get(id);
      const onServer = world.server.entries.find((candidate) => candidate.id === serverId);
      expect(onServer, `entry ${id} on the server`).toBeDefined();
      expect(recorded(onServer as unknown as Recorded)).toEqual(recorded(entry));
    }

    // The computer ends with exactly the server's state.
    const local = new Map(final.entries.map((entry) => [entry.id, entry]));
    expect([...local.keys()].sort()).toEqual([...serverIds].sort());
    for (const onServer of world.server.entries) {
      const mine = local.get(onServer.id) as TimeEntry;
      expect({ ...recorded(mine), version: mine.version }).toEqual({
        ...recorded(onServer as unknown as Recorded),
        version: onServer.version,
      });
    }
    expect(final.offset).toBeGreaterThan(SERVER_OFFSET - 1.5);
    expect(final.offset).toBeLessThanOrEqual(SERVER_OFFSET);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const refused = world.server.requests
      .filter((request) => request.path.startsWith('/sync/'))
      .map((request) => `${request.outcome} ${request.key.slice(0, 6)} ${JSON.stringify(request.body).slice(0, 300)}`);
    throw new Error(
      `seed ${seed}: ${message}\nconflict: ${world.team().conflict}\nrefused:\n${refused.join('\n')}\n${log.join('\n')}`,
      {
        cause: error,
      },
    );
  }
}

describe('random sequences of offline work in two windows', () => {
  it(`keep every change exactly once and agree with the server (${SEEDS} seeds)`, async () => {
    for (let seed = 1; seed <= SEEDS; seed += 1) await runSequence(seed);
  }, 120_000);
});
