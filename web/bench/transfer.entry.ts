// What the transfer benchmark runs inside the program's page: a personal
// document of many finished entries written to the real personal store, then
// transferred to the team account the program is signed in to, through the
// engine's own transfer and the page's API client, every store command and
// request going through the shell. Built as one script by bench/transfer.mjs.
import { createEngine } from '../src/engine/engine';
import { apiFetch } from '../src/foundation/api';
import type { ApiRequest } from '../src/foundation/records';
import type { LocalEnvelope } from '../src/engine/types';
import { PERSONAL_PROJECT, personalDocument } from './personal-history';

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

const shell = () => (globalThis as unknown as { __CORVALEN__: { invoke: Invoke } }).__CORVALEN__;

/** Times every store command and request of one transfer of `count` entries to `teamProject`. */
export async function transfer(count: number, teamProject: string) {
  const invoke: Invoke = (command, args) => shell().invoke(command, args);
  const document = personalDocument(count, Math.floor(Date.now() / 1000));
  const { revision } = (await invoke('offline_read', { personal: true })) as LocalEnvelope;
  const stored = (await invoke('offline_write', {
    personal: true,
    revision,
    data: document,
    notify: false,
  })) as LocalEnvelope;
  const bytes = new TextEncoder().encode(JSON.stringify(stored)).length;

  const time = { store: 0, requests: 0 };
  const counts = { reads: 0, writes: 0 };
  const engine = createEngine({
    invoke: async (command, args) => {
      const start = performance.now();
      try {
        return await invoke(command, args);
      } finally {
        if (command === 'offline_read' || command === 'offline_write') {
          time.store += performance.now() - start;
          counts[command === 'offline_read' ? 'reads' : 'writes'] += 1;
        }
      }
    },
    now: () => Date.now(),
    uuid: () => crypto.randomUUID(),
    localTimeZone: () => 'Europe/Paris',
  });
  const timedFetch: ApiRequest = async (...args) => {
    const start = performance.now();
    try {
      return await apiFetch(...args);
    } finally {
      time.requests += performance.now() - start;
    }
  };
  const start = performance.now();
  const sent = await engine.importPersonal(timedFetch, { [PERSONAL_PROJECT]: teamProject });
  const total = performance.now() - start;
  const after = (await invoke('offline_read', { personal: true })) as LocalEnvelope;
  return { sent, bytes, ...counts, revisions: after.revision - stored.revision, total, ...time };
}
