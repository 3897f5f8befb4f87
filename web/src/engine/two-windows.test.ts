// Two windows of one member on one team store, acting as members do, against
// the in-memory server and against the stand-in over real HTTP behind a relay
// that goes down: see `runTwoWindows` for what the sequences make and check.
// A failing seed is replayed alone with CORVALEN_RACE_SEED=N; a longer run
// outside CI with CORVALEN_RACE_SEEDS=2000.
import { describe, it } from 'vitest';
import { createEngine, type Engine } from './engine';
import { FakeNativeStore } from '../testing/engine/fake-native';
import type { Fault } from '../testing/engine/fake-server';
import { installApiRequest, pageApiClient, withStandinBehindProxy, type Proxy } from '../testing/engine/native-http';
import {
  isActive,
  runTwoWindows,
  type Backend,
  type HeldEntry,
  type PhoneAction,
  type SyncUpload,
} from '../testing/engine/two-windows';
import { makeWorld, settle, signIn, START, uuids } from '../testing/engine/world';
import type { ApiRequest } from '../foundation/records';

const STEPS = 40;
const SERVER_OFFSET = 37;

const SEEDS = 300;

/** Entry ids in the log: enough to tell them apart. */
const short = (id: string) => id.slice(0, 8);

function seeds(fallback: number): number[] {
  const one = Number(process.env.CORVALEN_RACE_SEED);
  if (Number.isInteger(one) && one > 0) return [one];
  const count = Number(process.env.CORVALEN_RACE_SEEDS);
  const total = Number.isInteger(count) && count > 0 ? count : fallback;
  return Array.from({ length: total }, (_, index) => index + 1);
}

const SEQUENCE = { steps: STEPS, slowReads: true, reloadsOnChange: true };

type Keys = 'strict' | 'lenient';

/**
 * How the server treats a key that comes back with another body: odd seeds
 * play against a server that refuses it, even ones against one that answers
 * the first answer again; CORVALEN_RACE_KEYS=strict (or lenient) plays every
 * seed one way.
 */
function keysFor(seed: number): Keys {
  const forced = process.env.CORVALEN_RACE_KEYS;
  if (forced === 'strict' || forced === 'lenient') return forced;
  return seed % 2 === 1 ? 'strict' : 'lenient';
}

/**
 * Plays every seed. The first failure ends the test, unless
 * CORVALEN_RACE_KEEP_GOING is set (long runs outside CI): then every seed is
 * played, each failure is printed, and the test fails at the end with how
 * many held.
 */
async function playSeeds(play: (seed: number, keys: Keys) => Promise<void>): Promise<void> {
  const all = seeds(SEEDS);
  const failures: string[] = [];
  for (const [played, seed] of all.entries()) {
    // A long run tells how far it has come, so that a slow one is told from one that hangs.
    if (process.env.CORVALEN_RACE_KEEP_GOING && played > 0 && played % 100 === 0)
      console.log(`${played} seeds played, ${failures.length} failed`);
    try {
      await play(seed, keysFor(seed));
    } catch (error) {
      if (error instanceof Error) error.message = `${keysFor(seed)} keys, ${error.message}`;
      if (!process.env.CORVALEN_RACE_KEEP_GOING) throw error;
      console.log(error instanceof Error ? error.message : String(error));
      failures.push(String(error instanceof Error ? error.message : error).split('\n')[0]);
    }
  }
  if (process.env.CORVALEN_RACE_KEEP_GOING) console.log(`${all.length - failures.length} of ${all.length} seeds held`);
  if (failures.length > 0) throw new Error(`${failures.length} of ${all.length} seeds failed:\n${failures.join('\n')}`);
}

/** A limit for hangs only: `perSeed` ms is several times what a sequence takes, even on a loaded processor. */
function limitFor(count: number, perSeed: number): number {
  return 60_000 + count * perSeed;
}

// ---- the in-memory server -------------------------------------------------

async function memoryBackend(seed: number, keys: Keys): Promise<Backend> {
  const world = makeWorld({ windows: 2, seed, serverOffset: SERVER_OFFSET, start: START + 250 });
  await signIn(world);
  const { server } = world;
  server.keys = keys;
  return {
    store: world.store,
    windows: world.windows,
    apiFetch: server.apiFetch,
    now: world.clock.now,
    serverOffset: SERVER_OFFSET,
    projects: { site: 'p-site', support: 'p-support', task: 't-maquettes' },
    advance: async (seconds) => world.clock.advance(seconds),
    setUp: async (up) => {
      server.up = up;
    },
    isUp: () => server.up,
    phone: async (next): Promise<PhoneAction> => {
      const active = server.entries.find(isActive);
      if (active) {
        server.phone('stop');
        return { line: `phone stops ${short(active.id)}`, stopped: active.id };
      }
      const started = server.phone('start', next() < 0.5 ? 'p-site' : 'p-support') as { id: string };
      return { line: `phone starts ${short(started.id)}`, started: started.id };
    },
    fault: async (next) => {
      const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)];
      const fault: Fault = pick<Fault>([
        { path: '/sync/*', lose: true, times: 1 + Math.floor(next() * 2) },
        { path: '/sync/*', status: pick([500, 503, 429]) },
        { path: '/sync/*', before: 1 + Math.floor(next() * 6), after: Math.floor(next() * 6), times: 2 },
        // An answer held back while several other steps run, then delivered.
        { path: '/sync/*', after: 20 + Math.floor(next() * 200), times: 1 + Math.floor(next() * 2) },
        { path: '/timer', after: 1 + Math.floor(next() * 8) },
        { path: '/timer', lose: true },
        { path: '/time-entries*', after: 1 + Math.floor(next() * 8) },
      ]);
      server.faults.push(fault);
      return JSON.stringify(fault);
    },
    clearFaults: async () => {
      server.faults = [];
    },
    settle,
    serverEntries: () => server.entries,
    importedAs: (localId) => server.imported.get(localId),
    uploads: () =>
      server.requests
        .filter((request) => request.path.startsWith('/sync/'))
        .map((r) => `${r.outcome} ${r.key.slice(0, 6)} ${JSON.stringify(r.body).slice(0, 300)}`),
    syncUploads: () =>
      server.requests
        .filter((request) => request.path.startsWith('/sync/') && request.outcome !== 'unreachable')
        .map((request) => ({
          path: request.path as SyncUpload['path'],
          key: request.key,
          body: request.body as SyncUpload['body'],
          taken: request.outcome === 'applied' || request.outcome === 'lost' || request.outcome === 'replayed',
        })),
  };
}

describe('two windows against the in-memory server', () => {
  it(
    'keep every change exactly once and end with the server state',
    async () => {
      await playSeeds(async (seed, keys) => runTwoWindows(seed, await memoryBackend(seed, keys), SEQUENCE));
    },
    limitFor(seeds(SEEDS).length, 1000),
  );
});

// ---- the stand-in over real HTTP ------------------------------------------

interface StandinEntry extends HeldEntry {
  memberId: string;
}

interface Standin {
  port: number;
  close(): Promise<void>;
  hooks: {
    reset(options: { seed: boolean; strictKeys?: boolean }): { fixture: Fixture };
    requests(): {
      method: string;
      path: string;
      headers: Record<string, string>;
      body: string;
      status: number | null;
    }[];
    faults(rules: unknown[]): void;
    state(): { faults: unknown[] };
    clock(value: { now?: number | null; advance?: number }): { now: number };
    store: { entries: StandinEntry[]; imported: Map<string, string> };
  };
}

interface Fixture {
  password: string;
  alice: { id: string; email: string };
  site: { id: string; tasks: { id: string }[] };
  support: { id: string };
}

// 2025-04-01T08:00:00Z, a Tuesday.
const T = 1_743_494_400;

let standin: Standin;
let proxy: Proxy;
let proxyUp = true;
/** The store the page's API client reaches, swapped for each sequence. */
let current: FakeNativeStore | null = null;
let apiFetch: ApiRequest | undefined;

withStandinBehindProxy<Standin>((started, relay) => {
  standin = started;
  proxy = relay;
});

/**
 * The member's phone: its own session, straight to the stand-in (the relay
 * and its faults are the computer's network). Answers a function that sends
 * one timer action and answers its status.
 */
async function phoneOf(fixture: Fixture): Promise<(path: string, body: unknown) => Promise<number>> {
  const base = `http://127.0.0.1:${standin.port}/api/v1`;
  const send = (path: string, body: unknown, token?: string) =>
    fetch(base + path, {
      method: 'POST',
      headers: {
        'content-type': 'application/json',
        'idempotency-key': crypto.randomUUID(),
        ...(token ? { authorization: `Bearer ${token}` } : {}),
      },
      body: JSON.stringify(body),
    });
  const signedIn = await send('/auth/login', { email: fixture.alice.email, password: fixture.password, native: true });
  const { token } = (await signedIn.json()) as { token: string };
  return async (path, body) => {
    const answer = await send(path, body, token);
    await answer.arrayBuffer();
    return answer.status;
  };
}

async function httpBackend(seed: number, keys: Keys): Promise<Backend> {
  if (!proxyUp) await proxy.up();
  proxyUp = true;
  const fixture = standin.hooks.reset({ seed: true, strictKeys: keys === 'strict' }).fixture;
  const clock = { ms: T * 1000 + 400 };
  const serverClock = () => standin.hooks.clock({ now: Math.floor(clock.ms / 1000) + SERVER_OFFSET });
  serverClock();
  const store = new FakeNativeStore();
  installApiRequest(store, () => proxy.origin);
  current = store;
  apiFetch ??= await pageApiClient(() => (current as FakeNativeStore).invoke);
  const fetcher = apiFetch;
  const windows: Engine[] = [0, 1].map((index) =>
    createEngine({
      invoke: store.invoke,
      now: () => clock.ms,
      uuid: uuids(seed * 31 + index),
      localTimeZone: () => 'Europe/Paris',
    }),
  );
  store.listen((event) => {
    if (event.event === 'session-changed') for (const engine of windows) engine.sessionChanged();
  });
  await fetcher('/auth/login', 'POST', { email: fixture.alice.email, password: fixture.password });
  await windows[0].nativeRequest(fetcher, '/me');
  await windows[0].nativeRequest(fetcher, '/projects');
  const phone = await phoneOf(fixture);
  const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
  const addFault = (rule: Record<string, unknown>) => standin.hooks.faults([...standin.hooks.state().faults, rule]);
  return {
    store,
    windows,
    apiFetch: fetcher,
    now: () => clock.ms,
    serverOffset: SERVER_OFFSET,
    projects: { site: fixture.site.id, support: fixture.support.id, task: fixture.site.tasks[0].id },
    advance: async (seconds) => {
      clock.ms += Math.round(seconds * 1000);
      serverClock();
    },
    setUp: async (up) => {
      if (up === proxyUp) return;
      proxyUp = up;
      // Going down breaks the open connections too: answers in flight are lost.
      await (up ? proxy.up() : proxy.down());
    },
    isUp: () => proxyUp,
    fault: async (next) => {
      const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)];
      const times = 1 + Math.floor(next() * 2);
      const rule = pick<Record<string, unknown>>([
        // Applied, then the connection breaks before the answer.
        { path: '/api/v1/sync/*', dropAfterBytes: 0, times },
        { path: '/api/v1/sync/*', status: pick([500, 503, 429]), times: 1 },
        // A slow request: applied late, after what the member did meanwhile.
        { path: '/api/v1/sync/*', delayHeadMs: 5 + Math.floor(next() * 80), times },
        // Applied at once, its answer held back while the member goes on.
        { path: '/api/v1/sync/*', delayBodyMs: 20 + Math.floor(next() * 300), times },
        { path: '/api/v1/timer', method: 'GET', delayBodyMs: 5 + Math.floor(next() * 100), times },
        { path: '/api/v1/timer', method: 'GET', dropAfterBytes: 0, times: 1 },
        { path: '/api/v1/time-entries*', method: 'GET', delayBodyMs: 5 + Math.floor(next() * 100), times: 1 },
      ]);
      addFault(rule);
      return JSON.stringify(rule);
    },
    phone: async (next): Promise<PhoneAction> => {
      const active = standin.hooks.store.entries.find(
        (entry) => entry.memberId === fixture.alice.id && isActive(entry),
      );
      if (active) {
        const status = await phone('/timer/stop', { version: active.version });
        return status === 200
          ? { line: `phone stops ${short(active.id)}`, stopped: active.id }
          : { line: `phone stops ${short(active.id)} (refused ${status})` };
      }
      const projectId = next() < 0.5 ? fixture.site.id : fixture.support.id;
      const status = await phone('/timer/start', { projectId, description: 'sur le téléphone' });
      const started = standin.hooks.store.entries.find(
        (entry) => entry.memberId === fixture.alice.id && isActive(entry),
      );
      return status === 200 && started
        ? { line: `phone starts ${short(started.id)}`, started: started.id }
        : { line: `phone starts (refused ${status})` };
    },
    clearFaults: async () => standin.hooks.faults([]),
    settle: async (rounds) => {
      await settle(rounds);
      await sleep(rounds * 2);
    },
    serverEntries: () => standin.hooks.store.entries.filter((entry) => entry.memberId === fixture.alice.id),
    importedAs: (localId) => standin.hooks.store.imported.get(`${fixture.alice.id}\n${localId}`),
    uploads: () =>
      standin.hooks
        .requests()
        .filter((request) => request.path.startsWith('/api/v1/sync/'))
        .map(
          (r) =>
            `${r.status} ${r.path.slice(13)} ${String(r.headers['idempotency-key']).slice(0, 6)} ${r.body.slice(0, 300)}`,
        ),
    syncUploads: () =>
      standin.hooks
        .requests()
        .filter((request) => request.path.startsWith('/api/v1/sync/'))
        .map((request) => ({
          path: request.path.slice('/api/v1'.length) as SyncUpload['path'],
          key: String(request.headers['idempotency-key']),
          body: JSON.parse(request.body) as SyncUpload['body'],
          taken: request.status === 200,
        })),
  };
}

describe('two windows over real HTTP, the stand-in behind a relay that goes down', () => {
  it(
    'keep every change exactly once and end with the server state',
    async () => {
      await playSeeds(async (seed, keys) => runTwoWindows(seed, await httpBackend(seed, keys), SEQUENCE));
    },
    limitFor(seeds(SEEDS).length, 5000),
  );
});
