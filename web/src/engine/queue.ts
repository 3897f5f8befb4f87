// The upload queue. Each pass sends the team store's queue to the server,
// oldest item first, one request per item under the item's `mutationId` as
// its idempotency key, and folds each accepted item back into the document.
//
// The pass keeps three promises whatever the network does:
// - nothing is lost: an item leaves the queue only when the server accepted
//   it (or when the member sets the queue aside);
// - nothing is applied twice: a repeated item carries the same key;
// - a refusal is a real one: a temporary failure of the server keeps the
//   queue for later, a refusal is confirmed once before it is stored, and a
//   refusal of an item that the other window has settled meanwhile is ignored.
// Before a timer item is first sent it is marked as possibly sent; when a
// newer action replaces it, the replacement keeps that record, and its own
// upload first looks the earlier one up to learn the version the server
// holds (see `unconfirmed` on the queued item). Only the queued item, the
// entry's latest state, is ever sent as a change: an older state sent again
// could land after a newer one and undo it (a stop, say). For the same
// reason a window claims, in the store, a timer change it sends while other
// changes of that timer may follow or precede it, and the other window waits
// for the answer before sending a newer one (see `claimSend`).
import { mutateStore, readStore } from './store';
import { settleUpload } from './timer';
import { AccountChangedError, StoreContention, failureText, type EngineCore } from './context';
import { CLAIM_WAITS_MS, claimSend, isReplaceable, markSent, ownRecord, releaseSend } from './queue-claims';
import { classify, upload, type Accepted } from './queue-upload';
import type { ApiRequest } from '../foundation/records';
import type { FlushOutcome, FlushResult, LocalDocument, PendingMutation, UploadRecord } from './types';

/** Items uploaded by one pass at most; the next pass goes on with the rest. */
export const PASS_LIMIT = 1000;
/** Accepted items recorded together at most, and the longest they wait to be recorded. */
export const BATCH_ITEMS = 100;
export const BATCH_MS = 1000;

/**
 * Records a contact with the server. Both values only move forward here: a
 * replayed answer carries the time of the first one, and must neither make
 * the last contact older nor set the clock back.
 */
function recordContact(document: LocalDocument, accepted: Accepted): void {
  const { serverTime, received } = accepted;
  if (!Number.isFinite(serverTime)) return;
  if (serverTime > document.lastOnline) document.lastOnline = serverTime;
  const offset = serverTime - received;
  if (!(offset <= document.offset)) document.offset = offset;
}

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

async function runPass(core: EngineCore, apiFetch: ApiRequest): Promise<FlushResult> {
  const { state } = core;
  let latest: LocalDocument | null = null;
  let uploaded = 0;

  const seen = (document: LocalDocument | null) => {
    latest = document;
    if (!state.personalMode) state.lastDocument = document;
  };
  const finish = (outcome: FlushOutcome, message = ''): FlushResult => {
    const document = latest as LocalDocument | null;
    return {
      outcome,
      uploaded,
      pending: document?.pending.length ?? 0,
      conflict: document?.conflict ?? '',
      message,
    };
  };
  /** One write on the team store; the document it wrote becomes the latest known. */
  const change = async <T>(mutator: (document: LocalDocument) => T, notify: boolean): Promise<T> => {
    const outcome = await mutateStore(
      core,
      (document) => {
        const result = mutator(document);
        latest = document;
        return { result };
      },
      notify,
      false,
      { ifPresent: true },
    );
    // The store the native side now reaches has no document: another member signed in.
    if (outcome === undefined) throw new AccountChangedError();
    return outcome.result;
  };

  seen((await readStore(core, false)).data);
  const start = latest as LocalDocument | null;
  if (!start) return finish('no-document');
  const memberId = start.session.member.id;
  const sameMember = (document: LocalDocument) => document.session.member.id === memberId;
  // The native side announces every change of session; an item is only sent
  // while the session the pass started in is still the one in force.
  const epoch = state.sessionEpoch;
  const sameSession = () => state.sessionEpoch === epoch;

  // The pass reads the store once and then works from the last document it
  // read or wrote: a large store costs a whole read and a whole write, so
  // accepted items are recorded in batches, each through one compare-and-set
  // write that applies them to the freshest document. A window that closes
  // in between loses nothing: an accepted item still queued is sent again
  // under its key, and the server answers it as already applied.
  let batch: Array<{ head: PendingMutation; accepted: Accepted }> = [];
  /** Items of `latest` accepted in the current batch. */
  const done = new Set<string>();
  /** `latest` was read or written after the last upload. */
  let fresh = true;
  let lastRecorded = core.ctx.now();

  /** One write: the batch's accepted items, then `then` on the same document. */
  const record = async <T>(
    then?: (document: LocalDocument) => T,
    notify = batch.length > 0,
  ): Promise<T | undefined> => {
    const settled = batch;
    const result = await change((document) => {
      if (!sameMember(document)) throw new AccountChangedError();
      for (const { head, accepted } of settled) {
        releaseSend(document, head.mutationId);
        const wasHead = document.pending[0]?.mutationId === head.mutationId;
        const outcome = settleUpload(document, head, accepted.entry, core.ctx.uuid);
        const headNow = document.pending[0];
        // A stored conflict concerns the head item; it no longer holds once
        // the server accepted that item, or a version it must be based on.
        if ((outcome === 'settled' && wasHead) || (outcome === 'rebased' && headNow?.entry.id === head.entry.id)) {
          document.conflict = '';
        }
        recordContact(document, accepted);
      }
      return then?.(document);
    }, notify);
    batch = [];
    done.clear();
    fresh = true;
    lastRecorded = core.ctx.now();
    return result;
  };

  /**
   * Earlier uploads looked up during this pass without an answer of theirs.
   * A refusal does not prove the server never applied one: a server may
   * refuse a copy that arrives while the first is still being handled. So
   * the record stays (a later pass looks it up again and may then get the
   * answer of the first copy), and this pass goes on with the queued change.
   */
  const lookedUp = new Set<string>();

  /** Looks the earlier uploads of an entry up, newest first, until the server answers one. */
  const lookUpEarlier = async (head: PendingMutation, records: UploadRecord[]): Promise<FlushResult | null> => {
    let found: { record: UploadRecord; accepted: Accepted } | null = null;
    for (const record of [...records].reverse()) {
      if (!sameSession()) throw new AccountChangedError();
      try {
        found = { record, accepted: await upload(core, apiFetch, record, true) };
        break;
      } catch (error) {
        const kind = classify(error);
        if (kind === 'auth') throw error;
        if (kind === 'network') {
          state.offline = true;
          return finish('offline', failureText(error));
        }
        if (kind === 'temporary') return finish('unavailable', failureText(error));
        lookedUp.add(record.mutationId);
      }
    }
    if (!found) return null;
    const { record: answered, accepted } = found;
    await change((document) => {
      if (!sameMember(document)) throw new AccountChangedError();
      // The answer may come late, after a newer change of the entry was
      // settled and another queued on its version: that base stays.
      const outcome = settleUpload(document, answered, accepted.entry, core.ctx.uuid);
      if (outcome === 'rebased' && document.pending[0]?.entry.id === head.entry.id) document.conflict = '';
      recordContact(document, accepted);
    }, true);
    fresh = true;
    state.offline = false;
    return null;
  };

  /**
   * Marks the timer items about to be sent as possibly sent, in one write:
   * an action that replaces one of them then keeps the record (see
   * `unconfirmed`), whichever window makes it.
   */
  const markAhead = (document: LocalDocument) => {
    for (const item of document.pending.slice(0, BATCH_ITEMS)) if (item.entry.kind === 'timer') markSent(item);
  };

  /**
   * Claims the sending of a timer's change (see `claimSend`); answers
   * whether the pass may send it now. While the other window sends an
   * earlier change of the entry, the pass waits for its answer.
   */
  let claimWait = CLAIM_WAITS_MS.first;
  const claim = async (head: PendingMutation): Promise<boolean> => {
    const outcome = await change((document) => claimSend(document, head, state.windowId, core.ctx.now()), false);
    fresh = true;
    if (outcome !== 'busy') {
      claimWait = CLAIM_WAITS_MS.first;
      return outcome === 'claimed';
    }
    await core.ctx.pause?.(claimWait);
    claimWait = Math.min(claimWait * 2, CLAIM_WAITS_MS.last);
    return false;
  };

  /**
   * Records what was accepted before the pass ends for another reason, and
   * ends this window's claim on `claimed` in the same write.
   */
  const recordBeforeEnd = async (claimed?: PendingMutation) => {
    if (claimed) await record((document) => releaseSend(document, claimed.mutationId, state.windowId));
    else if (batch.length > 0) await record();
  };

  let attempts = 0;
  // Reading again, resolving earlier uploads and marking do not count as
  // uploads; this bound only keeps a pass finite whatever the other window does.
  for (let step = 0; step < 4 * PASS_LIMIT + 16; step += 1) {
    try {
      const document = latest as LocalDocument | null;
      if (!document) return finish('no-document');
      if (!sameMember(document)) return finish('account-changed');
      if (!sameSession()) {
        // Accepted items are still this member's, if the store still is.
        await recordBeforeEnd();
        return finish('account-changed');
      }
      const head = document.pending.find((item) => !done.has(item.mutationId));
      if (!head) {
        if (batch.length > 0) await record();
        else if (!fresh) {
          seen((await readStore(core, false)).data);
          fresh = true;
        } else if (state.flushAgain) {
          state.flushAgain = false;
          fresh = false;
        } else {
          return finish('done');
        }
        continue;
      }
      if (attempts >= PASS_LIMIT) {
        await recordBeforeEnd();
        return finish('remaining');
      }

      const earlier = (head.unconfirmed ?? []).filter(
        (record) => record.mutationId !== head.mutationId && !lookedUp.has(record.mutationId),
      );
      if (earlier.length > 0) {
        // Earlier uploads are resolved against a recorded queue.
        if (batch.length > 0) {
          await record();
          continue;
        }
        const stopped = await lookUpEarlier(head, earlier);
        if (stopped) return stopped;
        continue;
      }
      if (head.entry.kind === 'timer' && !ownRecord(head)) {
        await record(markAhead);
        continue;
      }
      if (batch.length >= BATCH_ITEMS || (batch.length > 0 && core.ctx.now() - lastRecorded >= BATCH_MS)) {
        await record();
        continue;
      }

      // A running or paused timer's change goes out as the store holds it
      // now, claimed there: from an older view it could be one the other
      // window has replaced and sent since, and it would undo that. So does
      // any timer change with earlier ones that may still be on their way.
      const claimed =
        isReplaceable(head) || (head.unconfirmed ?? []).some((record) => record.mutationId !== head.mutationId);
      const ownClaim = claimed ? head : undefined;
      if (claimed) {
        if (batch.length > 0) {
          await record();
          continue;
        }
        if (!(await claim(head))) continue;
      }

      attempts += 1;
      // While a conflict is stored, each pass tries the head once more: the
      // member may have settled the cause on the server.
      const confirm = document.conflict === '';
      let accepted: Accepted | null = null;
      let failure: unknown;
      for (let send = 0; send < (confirm ? 2 : 1); send += 1) {
        // The refusal may have taken long to come: claimed again.
        if (send > 0 && claimed && !(await claim(head))) break;
        try {
          accepted = await upload(core, apiFetch, head);
          break;
        } catch (error) {
          failure = error;
          // A refusal is confirmed by sending the same item once more: when
          // the other window's upload of it was applied meanwhile, the server
          // now answers it as accepted.
          if (classify(error) !== 'refused') break;
        }
      }
      fresh = false;

      if (accepted) {
        batch.push({ head, accepted });
        done.add(head.mutationId);
        state.offline = false;
        uploaded += 1;
        // The claim ends with the answer recorded.
        if (claimed) await record();
        continue;
      }

      switch (classify(failure)) {
        case 'network':
          state.offline = true;
          await recordBeforeEnd(ownClaim);
          return finish('offline', failureText(failure));
        case 'auth':
          await recordBeforeEnd(ownClaim).catch(() => undefined);
          throw failure;
        case 'temporary':
          await recordBeforeEnd(ownClaim);
          return finish('unavailable', failureText(failure));
        case 'refused': {
          const message = failureText(failure);
          const recorded = await record((document) => {
            releaseSend(document, head.mutationId, state.windowId);
            // Only a refusal of the item still waiting first is a conflict:
            // the other window may have had the same item accepted meanwhile.
            if (document.pending[0]?.mutationId !== head.mutationId) return 'moved' as const;
            document.conflict = message;
            return 'recorded' as const;
          }, true);
          if (recorded === 'recorded') return finish('conflict');
          continue;
        }
      }
    } catch (error) {
      if (error instanceof AccountChangedError) return finish('account-changed');
      throw error;
    }
  }
  return finish('remaining');
}
