// What the transfer benchmark runs inside the program's page: a personal
// document of many finished entries written to the real personal store, then
// transferred to the team account the program is signed in to, through the
// engine's own transfer and the page's API client, every store command and
// request going through the shell. Built as one script by bench/transfer.mjs.
import { apiFetch } from '../src/foundation/api';
import type { LocalEnvelope } from '../src/engine/types';
import { personalDocument } from './personal-history';
import { timedTransfer } from './timed-transfer';
import type { EngineContext } from '../src/engine';

const shell = () => (globalThis as unknown as { __CORVALEN__: { invoke: EngineContext['invoke'] } }).__CORVALEN__;

/** Times every store command and request of one transfer of `count` entries to `teamProject`. */
export async function transfer(count: number, teamProject: string) {
  const invoke: EngineContext['invoke'] = (command, args) => shell().invoke(command, args);
  const document = personalDocument(count, Math.floor(Date.now() / 1000));
  const { revision } = (await invoke('offline_read', { personal: true })) as LocalEnvelope;
  const stored = (await invoke('offline_write', {
    personal: true,
    revision,
    data: document,
    notify: false,
  })) as LocalEnvelope;
  const bytes = new TextEncoder().encode(JSON.stringify(stored)).length;

  const timed = await timedTransfer(invoke, apiFetch, () => crypto.randomUUID(), teamProject);
  const after = (await invoke('offline_read', { personal: true })) as LocalEnvelope;
  return { ...timed, bytes, revisions: after.revision - stored.revision };
}
