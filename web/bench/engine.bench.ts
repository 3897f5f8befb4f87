// Benchmarks of the local engine (not tests: nothing here passes or fails).
//
//   cd web && npx vitest run -c bench/vitest.config.ts
//
// Each figure is printed as a table; the run fails only when something errs.
//
// - mutateStore latency for documents of 1, 4 and 16 MiB: once with only the
//   page's side of the command channel (the arguments written as JSON, the
//   answer read back), once over the test store, which also does the native
//   side's JSON work in JavaScript;
// - upload throughput against the stand-in server over HTTP (through the
//   page's API client and a played native `api_request`), in items per
//   second, for manual entries and timer items, with an empty document and a
//   4 MiB one;
// - bytes per stored entry, and so how many entries 16 MiB holds (printed).
import { afterAll, beforeAll, describe, it } from 'vitest';
import { createEngine, type Engine } from '../src/engine/engine';
import { FakeNativeStore } from '../src/testing/engine/fake-native';
import { installApiRequest, tcpProxy, type Proxy } from '../src/testing/engine/native-http';
import { uuids } from '../src/testing/engine/random';
import type { ApiRequest, TimeEntry } from '../src/foundation/records';
import type { LocalDocument, PendingMutation } from '../src/engine/types';
import { pageApiClient, startStandin, type Standin } from './standin';

const MIB = 1024 * 1024;
const MEMBER = '0f5c2d3e-0000-4000-8000-0000000000a1';
const NOW = 1_743_494_400;

function timerEntry(i: number, segments = 2): TimeEntry {
  return {
    id: `7c9e6679-7425-40de-944b-${String(i).padStart(12, '0')}`,
    memberId: MEMBER,
    memberName: 'Alice Martin',
    projectId: '0f5c2d3e-0000-4000-8000-0000000000b1',
    projectName: 'Refonte du site',
    projectColor: '#087f75',
    taskId: '0f5c2d3e-0000-4000-8000-0000000000c1',
    taskName: 'Maquettes',
    kind: 'timer',
    state: 'finished',
    description: 'Maquettes de la page d’accueil, revue avec le client',
    workDate: null,
    seconds: 3600 * segments,
    version: 3,
    createdAt: NOW - i * 7200,
    updatedAt: NOW - i * 7200 + 3600 * segments,
    segments: Array.from({ length: segments }, (_, s) => ({
      startedAt: NOW - i * 7200 + s * 3600,
      endedAt: NOW - i * 7200 + (s + 1) * 3600,
    })),
  };
}

function durationEntry(i: number): TimeEntry {
  return { ...timerEntry(i, 0), kind: 'duration', workDate: '2025-03-31', seconds: 5400, segments: [] };
}

function baseDocument(): LocalDocument {
  return {
    schema: 1,
    session: {
      member: {
        id: MEMBER,
        name: 'Alice Martin',
        email: 'alice@example.test',
        role: 'admin',
        enabled: true,
        createdAt: NOW,
      },
      workspace: { id: '0f5c2d3e-0000-4000-8000-000000000001', name: 'Atelier Nord', timezone: 'Europe/Paris' },
      csrf: 'x'.repeat(32),
      serverNow: NOW,
    },
    projects: [],
    entries: [],
    notes: [],
    summaries: [],
    pending: [],
    offset: 0.25,
    lastOnline: NOW,
    conflict: '',
    archives: [],
  };
}

/** Canonical size in bytes, as the store writes it. */
function bytes(value: unknown): number {
  return Buffer.byteLength(JSON.stringify(value), 'utf8');
}

/** A document of about `size` bytes, made of finished timer entries (and archives beyond 5000 entries). */
function documentOf(size: number): LocalDocument {
  const doc = baseDocument();
  const perEntry = bytes(timerEntry(1)) + 1;
  const count = Math.floor((size - bytes(doc)) / perEntry);
  const entries = Array.from({ length: count }, (_, i) => timerEntry(i));
  doc.entries = entries.slice(0, 5000);
  // What does not fit in the 5000 kept entries sits in set-aside queues.
  const rest = entries
    .slice(5000)
    .map((entry, i): PendingMutation => ({ mutationId: `a-${i}`, baseVersion: 2, entry }));
  if (rest.length > 0) doc.archives = [rest];
  while (rest.length > 0 && bytes(doc) > size) rest.splice(-Math.max(1, Math.floor((bytes(doc) - size) / perEntry)));
  return doc;
}

/** Only the page's side of the channel: arguments written as JSON, the answer read from JSON text. */
function channelOnly(doc: LocalDocument) {
  let revision = 1;
  let text = JSON.stringify({ revision, data: doc });
  return async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    const wire = JSON.stringify(args);
    if (command === 'offline_write') {
      revision += 1;
      text = `{"revision":${revision},"data":${JSON.stringify((JSON.parse(wire) as { data: unknown }).data)}}`;
    }
    return JSON.parse(text) as unknown;
  };
}

function engineOn(invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>): Engine {
  return createEngine({ invoke, now: () => NOW * 1000, uuid: uuids(5), localTimeZone: () => 'Europe/Paris' });
}

/** Runs `work` `runs` times (each after `prepare`) and answers the median and extremes, in ms. */
async function measure(runs: number, work: () => Promise<unknown>, prepare?: () => Promise<unknown>) {
  const times: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    if (prepare) await prepare();
    const start = performance.now();
    await work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const round = (value: number) => Math.round(value * 10) / 10;
  return {
    median: round(times[Math.floor(times.length / 2)]),
    min: round(times[0]),
    max: round(times.at(-1) as number),
  };
}

// ---- printed figures ---------------------------------------------------------

const sizes = {
  'timer entry, 1 segment': bytes(timerEntry(1, 1)) + 1,
  'timer entry, 4 segments': bytes(timerEntry(1, 4)) + 1,
  'duration entry': bytes(durationEntry(1)) + 1,
  'queued timer item (entry copy, kept for recovery once sent)': 2 * bytes(timerEntry(1, 2)) + 120,
};
const fixed = bytes(baseDocument());
console.table(
  Object.fromEntries(
    Object.entries(sizes).map(([what, size]) => [
      what,
      { 'bytes each': size, 'fit in 16 MiB': Math.floor((16 * MIB - fixed - 40) / size) },
    ]),
  ),
);

// ---- mutateStore ---------------------------------------------------------------

it('mutateStore latency (ms) by document size', async () => {
  const rows: Record<string, unknown> = {};
  for (const mib of [1, 4, 16]) {
    // Just under the limit for 16 MiB, so that the written envelope is accepted.
    const size = mib === 16 ? 16 * MIB - 64 * 1024 : mib * MIB;
    const page = engineOn(channelOnly(documentOf(size)));
    const store = new FakeNativeStore();
    store.memberId = MEMBER;
    await store.invoke('offline_write', { personal: false, revision: 0, data: documentOf(size), notify: false });
    const native = engineOn(store.invoke);
    let flip = 0;
    const change = (doc: LocalDocument) => {
      doc.conflict = (flip += 1) % 2 === 0 ? '' : 'x';
    };
    const runs = mib === 16 ? 7 : 21;
    rows[`${mib} MiB, page side of the channel only`] = await measure(runs, () =>
      page.mutateStore(change, false, false),
    );
    rows[`${mib} MiB, with the test store’s JSON work`] = await measure(runs, () =>
      native.mutateStore(change, false, false),
    );
  }
  console.table(rows);
});

// ---- uploads against the stand-in server ---------------------------------------

let standin: Standin;
let proxy: Proxy;
let apiFetch: ApiRequest;
let projectId = '';
/** The desktop the bench currently runs: its native side answers the page's API client. */
let current: { store: FakeNativeStore; engine: Engine };
const BATCH = 100;

async function signedInStore(extra: number): Promise<{ store: FakeNativeStore; engine: Engine }> {
  const store = new FakeNativeStore();
  installApiRequest(store, () => proxy.origin);
  const engine = createEngine({
    invoke: store.invoke,
    now: () => Date.now(),
    uuid: uuids(9),
    localTimeZone: () => 'Europe/Paris',
  });
  current = { store, engine };
  const fixture = standin.hooks.reset({ seed: true }).fixture;
  projectId = fixture.site.id;
  await store.commands.get('api_request')!({
    path: '/api/v1/auth/login',
    method: 'POST',
    body: JSON.stringify({ email: fixture.alice.email, password: fixture.password }),
    idempotencyKey: 'bench-login',
  });
  await engine.nativeRequest(apiFetch, '/me');
  await engine.nativeRequest(apiFetch, '/projects');
  if (extra > 0) {
    const filler = documentOf(extra);
    await engine.mutateStore(
      (doc) => {
        // Every entry of the filler (also those beyond the 5000 it keeps as entries).
        const entries = [...filler.entries, ...filler.archives.flat().map((item) => item.entry)];
        doc.archives = [entries.map((entry, i) => ({ mutationId: `f-${i}`, baseVersion: 1, entry }))];
      },
      false,
      false,
    );
  }
  return { store, engine };
}

async function queue(engine: Engine, kind: 'duration' | 'timer', round: number): Promise<void> {
  await engine.mutateStore(
    (doc) => {
      for (let i = 0; i < BATCH; i += 1) {
        const id = `${kind}-${round}-${i}`;
        const entry: TimeEntry =
          kind === 'duration'
            ? { ...durationEntry(i), id, projectId, taskId: null, workDate: '2025-03-31', seconds: 60 }
            : {
                ...timerEntry(i, 1),
                id,
                projectId,
                taskId: null,
                segments: [
                  {
                    startedAt: NOW - 86_400 * 3 + (round * BATCH + i) * 120,
                    endedAt: NOW - 86_400 * 3 + (round * BATCH + i) * 120 + 60,
                  },
                ],
                seconds: 60,
              };
        doc.entries.unshift(entry);
        doc.pending.push({
          mutationId: `${id}-m`,
          baseVersion: null,
          entry,
          ...(kind === 'duration' ? { allowOverlap: true } : {}),
        });
      }
    },
    false,
    false,
  );
}

describe('uploads to the stand-in server', () => {
  beforeAll(async () => {
    standin = await startStandin();
    proxy = await tcpProxy(standin.port);
    // The page's own API client, over the native side of whichever desktop the bench runs.
    apiFetch = await pageApiClient(() => current.store.invoke);
  });
  afterAll(async () => {
    await proxy?.down();
    await standin?.close();
  });

  let round = 0;

  it(`upload throughput (items per second, ${BATCH} items a pass)`, async () => {
    const rows: Record<string, unknown> = {};
    for (const [kind, extra] of [
      ['duration', 0],
      ['timer', 0],
      ['duration', 4 * MIB],
    ] as const) {
      current = await signedInStore(extra);
      const timing = await measure(
        3,
        async () => {
          const result = await current.engine.flush(apiFetch);
          if (result.outcome !== 'done' || result.uploaded !== BATCH) throw new Error(JSON.stringify(result));
        },
        async () => {
          round += 1;
          await queue(current.engine, kind, round);
        },
      );
      rows[`${kind} items, ${extra / MIB} MiB besides`] = {
        'items/s (median pass)': Math.round((BATCH * 1000) / timing.median),
        'pass ms': timing.median,
      };
    }
    console.table(rows);
  });

  // After a long time offline "Synchroniser" must not take minutes with a
  // full store: 100 queued items against a store just under 16 MiB within
  // 3 s, measured with a small store in the same run. The test store also
  // does the native side's JSON work in JavaScript, which is slower than
  // the native store, so these figures are an upper bound.
  it(`${BATCH} queued items with a 16 MiB store, against 3 s and a small store`, async () => {
    const TARGET_MS = 3000;
    const rows: Record<string, unknown> = {};
    for (const kind of ['duration', 'timer'] as const) {
      const passes: Record<string, { median: number; min: number; max: number }> = {};
      for (const [label, extra] of [
        ['small store', 0],
        ['16 MiB store', 16 * MIB - 768 * 1024],
      ] as const) {
        current = await signedInStore(extra);
        const size = Buffer.byteLength(
          current.store.files.get([...current.store.files.keys()].find((key) => key !== 'personal') as string) ?? '',
          'utf8',
        );
        passes[label] = await measure(
          3,
          async () => {
            const result = await current.engine.flush(apiFetch);
            if (result.outcome !== 'done' || result.uploaded !== BATCH) throw new Error(JSON.stringify(result));
          },
          async () => {
            round += 1;
            await queue(current.engine, kind, round);
          },
        );
        rows[`${kind} items, ${label} (${(size / MIB).toFixed(1)} MiB)`] = {
          'pass ms (median)': passes[label].median,
          'min–max': `${passes[label].min}–${passes[label].max}`,
        };
      }
      const large = passes['16 MiB store'].median;
      rows[`${kind} items: ratios`] = {
        'pass ms (median)': `${(large / TARGET_MS).toFixed(2)}x the 3 s target`,
        'min–max': `${(large / passes['small store'].median).toFixed(1)}x the small store`,
      };
    }
    console.table(rows);
  });
});
