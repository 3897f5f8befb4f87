// The upload queue. `flush` runs upload passes (queue-pass.ts) in the
// background: at most one per window at a time, one more when asked while a
// pass runs, and again when the other window won every write of one.
import { StoreContention, type EngineCore } from './context';
import { runPass } from './queue-pass';
import type { ApiRequest } from '../foundation/records';
import type { FlushResult } from './types';

export { BATCH_ITEMS, BATCH_MS, PASS_LIMIT } from './queue-pass';

export function flush(core: EngineCore, apiFetch: ApiRequest): Promise<FlushResult> {
  const { state } = core;
  if (state.personalMode) {
    return Promise.resolve({ outcome: 'local', uploaded: 0, pending: 0, conflict: '', message: '' });
  }
  if (state.flushInFlight) {
    // The running pass looks at the queue once more before it ends.
    state.flushAgain = true;
    return state.flushInFlight;
  }
  state.flushAgain = false;
  const pass: Promise<FlushResult> = runPasses(core, apiFetch).finally(() => {
    if (state.flushInFlight === pass) state.flushInFlight = null;
  });
  state.flushInFlight = pass;
  return pass;
}

/**
 * One pass, and one more for each request the pass could not honour. A pass
 * that ends early (its upload failed while the server was away, a refusal, a
 * change of member) never looks at the queue again, yet the request may have
 * come after the cause was gone: the server came back while an upload sent
 * before was failing. Without another pass the queue would wait for some
 * later action of the member.
 */
async function runPasses(core: EngineCore, apiFetch: ApiRequest): Promise<FlushResult> {
  const { state } = core;
  let result = await passOutlastingContention(core, apiFetch);
  while (state.flushAgain && !state.personalMode) {
    state.flushAgain = false;
    result = await passOutlastingContention(core, apiFetch);
  }
  return result;
}

/** Passes tried again after the other window won every write of one, and the first wait before the next. */
export const CONTENTION_RETRIES = 5;
const CONTENTION_WAIT_MS = 100;

/**
 * A pass, run again while the other window wins every write it tries: the
 * answers it could not record would otherwise wait, unrecorded, for the next
 * action of the member (an upload started in the background has no one to
 * report to). Meanwhile the queue still holds the items, which is what the
 * sync status shows. Other failures of the store are reported as they are.
 */
async function passOutlastingContention(core: EngineCore, apiFetch: ApiRequest): Promise<FlushResult> {
  for (let retry = 0; ; retry += 1) {
    try {
      return await runPass(core, apiFetch);
    } catch (error) {
      if (!(error instanceof StoreContention) || retry >= CONTENTION_RETRIES || core.state.personalMode) throw error;
      await core.ctx.pause?.(CONTENTION_WAIT_MS * 2 ** retry);
    }
  }
}
