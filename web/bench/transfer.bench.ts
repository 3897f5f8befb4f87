// The transfer of a year of personal work (2,000 entries, about 1 MB of
// personal document) into a team account on the stand-in server, over HTTP
// through the page's API client and a played native `api_request`.
//
//   cd web && npx vitest run -c bench/vitest.config.ts bench/transfer.bench.ts
//
// Printed per run: the personal store's writes and reads, and the time spent
// in store commands against the time spent in requests, in the same run.
// Store time is everything between the engine's store command and its
// answer, over one of two stores that both put every accepted write on disk
// as the native store does (the file written beside itself and flushed, the
// previous one kept as ".bak", the new one renamed into place, the folder
// flushed):
// - "page side": the page's side of the command channel (the arguments
//   written as JSON, the answer read back) and the revision check; the
//   native store's own JSON work is left out (about 2 ms a MB, see
//   build/bench/json_bench);
// - "test store": the test store, which also does the native side's JSON
//   work in JavaScript, several times slower: an upper bound.
// bench/transfer.mjs measures the same transfer inside the program, over
// the real store.
import { closeSync, fsyncSync, mkdtempSync, openSync, renameSync, rmSync, unlinkSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, it } from 'vitest';
import { FakeNativeStore } from '../src/testing/engine/fake-native';
import { installApiRequest } from '../src/testing/engine/native-http';
import { uuids } from '../src/testing/engine/random';
import type { ApiRequest } from '../src/foundation/records';
import { personalDocument } from './personal-history';
import { pageApiClient, startStandin, type Standin } from './standin';
import { timedTransfer } from './timed-transfer';
import type { EngineContext } from '../src/engine';

const ENTRIES = 2000;
const RUNS = 3;

/** The native side of one run: the store commands counted, everything else as the test store answers it. */
interface Desk {
  invoke: EngineContext['invoke'];
  counts: { reads: number; writes: number; files: number };
}

let standin: Standin<{ entries: unknown[] }>;
let folder: string;
/** The native side of the current run, which the page's API client calls. */
let current: Desk;
let apiFetch: ApiRequest;

/** Puts `text` in place of the personal store's file as the native store does, flushes included. */
function replaceFile(text: string): void {
  const file = join(folder, 'personal.json');
  const part = `${file}.part`;
  const fd = openSync(part, 'w', 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  try {
    unlinkSync(`${file}.bak`);
  } catch {
    // no backup yet
  }
  try {
    renameSync(file, `${file}.bak`);
  } catch {
    // first write
  }
  renameSync(part, file);
  const dir = openSync(folder, 'r');
  try {
    fsyncSync(dir);
  } finally {
    closeSync(dir);
  }
}

/** The test store, every accepted write also put on disk. */
function testStore(native: FakeNativeStore): Desk {
  const counts = { reads: 0, writes: 0, files: 0 };
  const invoke: EngineContext['invoke'] = async (command, args) => {
    const before = native.stats.writes;
    const answer = await native.invoke(command, args);
    if (command === 'offline_read') counts.reads += 1;
    if (native.stats.writes > before) {
      counts.writes += 1;
      const start = performance.now();
      replaceFile(native.files.get('personal') as string);
      counts.files += performance.now() - start;
    }
    return answer;
  };
  return { invoke, counts };
}

/** The page's side of the channel over a personal store kept as text, every accepted write put on disk. */
function pageSide(native: FakeNativeStore): Desk {
  const counts = { reads: 0, writes: 0, files: 0 };
  let revision = 0;
  let text = 'null';
  const envelope = () => JSON.parse(`{"revision":${revision},"data":${text}}`) as unknown;
  const invoke: EngineContext['invoke'] = async (command, args) => {
    if (command === 'offline_read' && args.personal === true) {
      counts.reads += 1;
      return envelope();
    }
    if (command === 'offline_write' && args.personal === true) {
      const wire = JSON.parse(JSON.stringify(args)) as { revision: number; data: unknown };
      if (wire.revision !== revision) throw 'LOCAL_CONFLICT';
      const data = JSON.stringify(wire.data);
      if (data !== text) {
        revision += 1;
        text = data;
        counts.writes += 1;
        const start = performance.now();
        replaceFile(`{"revision":${revision},"data":${text}}`);
        counts.files += performance.now() - start;
      }
      return envelope();
    }
    return native.invoke(command, args);
  };
  return { invoke, counts };
}

beforeAll(async () => {
  standin = await startStandin();
  folder = mkdtempSync(join(tmpdir(), 'corvalen-transfer-bench-'));
  apiFetch = await pageApiClient(() => current.invoke);
});

afterAll(async () => {
  await standin?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function transferOnce(over: (native: FakeNativeStore) => Desk) {
  const fixture = standin.hooks.reset({ seed: true }).fixture;
  const native = new FakeNativeStore();
  const origin = `http://127.0.0.1:${standin.port}`;
  installApiRequest(native, () => origin);
  native.serverUrl = origin;
  const desk = over(native);
  current = desk;
  await apiFetch('/auth/login', 'POST', { email: fixture.alice.email, password: fixture.password });
  const document = personalDocument(ENTRIES, Math.floor(Date.now() / 1000));
  const stored = await desk.invoke('offline_write', { personal: true, revision: 0, data: document, notify: false });
  const bytes = Buffer.byteLength(JSON.stringify(stored), 'utf8');
  const before = { ...desk.counts };

  const { sent: count, total, store, requests } = await timedTransfer(desk.invoke, apiFetch, uuids(3), fixture.site.id);
  if (count !== ENTRIES || standin.hooks.store.entries.length !== ENTRIES) {
    throw new Error(`${count} sent, ${standin.hooks.store.entries.length} on the server`);
  }
  return {
    bytes,
    writes: desk.counts.writes - before.writes,
    reads: desk.counts.reads - before.reads,
    files: desk.counts.files - before.files,
    total,
    store,
    requests,
  };
}

it(`transfer of ${ENTRIES} personal entries to the stand-in`, async () => {
  const rows: Record<string, unknown> = {};
  const ratios: Record<string, number[]> = { 'page side': [], 'test store': [] };
  const round = (value: number, digits = 0) => Number(value.toFixed(digits));
  for (let run = 1; run <= RUNS; run += 1) {
    for (const [name, over] of [
      ['page side', pageSide],
      ['test store', testStore],
    ] as const) {
      const result = await transferOnce(over);
      ratios[name].push(result.store / result.requests);
      rows[`${name}, run ${run}`] = {
        'document KB': round(result.bytes / 1000),
        writes: result.writes,
        'entries a write': round(ENTRIES / result.writes, 1),
        reads: result.reads,
        'store ms': round(result.store),
        'of which files': round(result.files),
        'request ms': round(result.requests),
        'store / requests': round(result.store / result.requests, 3),
        'transfer ms': round(result.total),
      };
    }
  }
  console.table(rows);
  for (const [name, values] of Object.entries(ratios)) {
    values.sort((a, b) => a - b);
    console.log(`${name}: store time / request time, median of ${RUNS}: ${values[Math.floor(RUNS / 2)].toFixed(3)}`);
  }
});
