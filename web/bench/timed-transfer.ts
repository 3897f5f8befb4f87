// One transfer of the personal space to a team project through the engine,
// with the time spent in store commands told apart from the time spent in
// requests. Shared by the benchmark in vitest and the one in the program's
// page, so both measure the same thing.
import { createEngine } from '../src/engine/engine';
import type { ApiRequest } from '../src/foundation/records';
import { PERSONAL_PROJECT } from './personal-history';
import type { EngineContext } from '../src/engine';

export interface TimedTransfer {
  /** Entries the transfer reports as sent. */
  sent: number;
  /** Milliseconds, the whole transfer. */
  total: number;
  /** Milliseconds between the engine's store commands and their answers. */
  store: number;
  /** Milliseconds between the engine's requests and their answers. */
  requests: number;
  /** Store reads and writes as the engine asked for them. */
  reads: number;
  writes: number;
}

/** Transfers the personal project's entries to `teamProject` over `invoke` (the store) and `request` (the server). */
export async function timedTransfer(
  invoke: EngineContext['invoke'],
  request: ApiRequest,
  uuid: () => string,
  teamProject: string,
): Promise<TimedTransfer> {
  const time = { store: 0, requests: 0 };
  const counts = { reads: 0, writes: 0 };
  const engine = createEngine({
    invoke: async (command, args) => {
      const start = performance.now();
      try {
        return await invoke(command, args);
      } finally {
        if (command.startsWith('offline_')) time.store += performance.now() - start;
        if (command === 'offline_read') counts.reads += 1;
        if (command === 'offline_write') counts.writes += 1;
      }
    },
    now: () => Date.now(),
    uuid,
    localTimeZone: () => 'Europe/Paris',
  });
  const timedRequest: ApiRequest = async (...args) => {
    const start = performance.now();
    try {
      return await request(...args);
    } finally {
      time.requests += performance.now() - start;
    }
  };
  const start = performance.now();
  const sent = await engine.importPersonal(timedRequest, { [PERSONAL_PROJECT]: teamProject });
  return { sent, total: performance.now() - start, ...time, ...counts };
}
