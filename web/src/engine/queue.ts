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
// upload first sends the earlier one again to learn the version the server
// holds (see `unconfirmed` on the queued item).
import { translate } from '../foundation/i18n';
import { mutateStore, readStore } from './store';
import { raiseBaseVersion, settleUpload } from './timer';
import {
  AccountChangedError,
  clockSeconds,
  deepCopy,
  failureText,
  isTemporaryStatus,
  statusOf,
  type EngineCore,
} from './context';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import type { FlushOutcome, FlushResult, LocalDocument, PendingMutation, UploadRecord } from './types';

/** Items uploaded by one pass at most; the next pass goes on with the rest. */
export const PASS_LIMIT = 1000;
/** Earlier uploads of one entry kept for recovery at most. */
export const UNCONFIRMED_LIMIT = 100;
/** Accepted items recorded together at most, and the longest they wait to be recorded. */
export const BATCH_ITEMS = 100;
export const BATCH_MS = 1000;

/** A success answer that does not hold what an upload relies on. */
class UnreadableAnswer extends Error {
  readonly status: number = 200;
  constructor() {
    super(translate('Le serveur a renvoyé une réponse illisible. Vérifiez son adresse.'));
    this.name = 'UnreadableAnswer';
  }
}

type FailureKind = 'network' | 'auth' | 'temporary' | 'refused';

function classify(error: unknown): FailureKind {
  const status = statusOf(error);
  if (status === undefined) return 'network';
  if (status === 401) return 'auth';
  return isTemporaryStatus(status) ? 'temporary' : 'refused';
}

function isoSeconds(seconds: number | null): string {
  return new Date((seconds ?? Number.NaN) * 1000).toISOString();
}

/** The `input` of an import: what the server needs to record a manual entry again. */
export function toImportInput(entry: TimeEntry): Record<string, unknown> {
  const input: Record<string, unknown> = {
    projectId: entry.projectId,
    taskId: entry.taskId,
    description: entry.description,
    kind: entry.kind,
  };
  if (entry.kind === 'duration') {
    input.duration = `${entry.seconds / 60} min`;
    input.workDate = entry.workDate;
  } else {
    const first = entry.segments[0];
    input.startedAt = isoSeconds(first?.startedAt ?? null);
    input.endedAt = isoSeconds(first?.endedAt ?? null);
  }
  return input;
}

function isServerEntry(value: unknown): value is TimeEntry {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.id === 'string' &&
    entry.id !== '' &&
    typeof entry.version === 'number' &&
    typeof entry.state === 'string' &&
    Array.isArray(entry.segments)
  );
}

interface Accepted {
  entry: TimeEntry;
  /** The server time the answer carries (possibly old, for a replayed answer). */
  serverTime: number;
  /** The computer's clock when the answer arrived, in seconds. */
  received: number;
}

/** Sends one queued change to the server. */
async function upload(
  core: EngineCore,
  apiFetch: ApiRequest,
  record: UploadRecord & { allowOverlap?: boolean },
): Promise<Accepted> {
  const { entry } = record;
  if (entry.kind === 'timer') {
    const body = {
      mutationId: record.mutationId,
      baseVersion: record.baseVersion ?? null,
      entry: {
        id: entry.id,
        projectId: entry.projectId,
        taskId: entry.taskId,
        description: entry.description,
        state: entry.state,
        segments: entry.segments,
      },
    };
    const answer = (await apiFetch('/sync/time-entry', 'POST', body, record.mutationId)) as {
      entry?: unknown;
      serverNow?: unknown;
    } | null;
    const received = clockSeconds(core);
    if (!answer || !isServerEntry(answer.entry) || typeof answer.serverNow !== 'number') throw new UnreadableAnswer();
    return { entry: answer.entry, serverTime: answer.serverNow, received };
  }
  const body = { localId: entry.id, input: { ...toImportInput(entry), allowOverlap: record.allowOverlap === true } };
  const answer = await apiFetch('/sync/import', 'POST', body, record.mutationId);
  const received = clockSeconds(core);
  if (!isServerEntry(answer) || typeof answer.updatedAt !== 'number') throw new UnreadableAnswer();
  return { entry: answer, serverTime: answer.updatedAt, received };
}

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

function itemOf(document: LocalDocument, entryId: string): PendingMutation | undefined {
  return document.pending.find((item) => item.entry.id === entryId);
}

function isMarked(item: PendingMutation): boolean {
  return (item.unconfirmed ?? []).some((record) => record.mutationId === item.mutationId);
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
  let result = await runPass(core, apiFetch);
  while (state.flushAgain && !state.personalMode) {
    state.flushAgain = false;
    result = await runPass(core, apiFetch);
  }
  return result;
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
        const wasHead = document.pending[0]?.mutationId === head.mutationId;
        const outcome = settleUpload(document, head, accepted.entry);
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
   * Earlier uploads refused during this pass. A refusal under the upload's
   * own key does not prove the server never applied it: a server may refuse
   * a copy that arrives while the first one is still being handled. So the
   * record stays (a later pass sends it again and may then get the answer
   * of the first copy), and this pass goes on with the queued change.
   */
  const refusedThisPass = new Set<string>();

  /** Sends the earlier uploads of an entry again, newest first, until one is accepted. */
  const resolveUnconfirmed = async (head: PendingMutation, records: UploadRecord[]): Promise<FlushResult | null> => {
    let accepted: Accepted | null = null;
    for (const record of [...records].reverse()) {
      if (!sameSession()) throw new AccountChangedError();
      try {
        accepted = await upload(core, apiFetch, record);
        break;
      } catch (error) {
        const kind = classify(error);
        if (kind === 'auth') throw error;
        if (kind === 'network') {
          state.offline = true;
          return finish('offline', failureText(error));
        }
        if (kind === 'temporary') return finish('unavailable', failureText(error));
        refusedThisPass.add(record.mutationId);
      }
    }
    if (!accepted) return null;
    // Once one earlier upload is known to be applied, the older ones no longer matter.
    const resolved = new Set(records.map((record) => record.mutationId));
    const found = accepted;
    await change((document) => {
      if (!sameMember(document)) throw new AccountChangedError();
      const item = itemOf(document, head.entry.id);
      if (!item) return;
      // The answer may come late, after a newer change of the entry was
      // settled and another queued on its version: that base stays.
      if (raiseBaseVersion(item, found.entry.version) && document.pending[0] === item) document.conflict = '';
      recordContact(document, found);
      const left = (item.unconfirmed ?? []).filter((record) => !resolved.has(record.mutationId));
      if (left.length > 0) item.unconfirmed = left;
      else delete item.unconfirmed;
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
    for (const item of document.pending.slice(0, BATCH_ITEMS)) {
      if (item.entry.kind !== 'timer' || isMarked(item)) continue;
      const records = [...(item.unconfirmed ?? [])];
      records.push({ mutationId: item.mutationId, baseVersion: item.baseVersion, entry: deepCopy(item.entry) });
      item.unconfirmed = records.slice(-UNCONFIRMED_LIMIT);
    }
  };

  /** Records what was accepted before the pass ends for another reason. */
  const recordBeforeEnd = async () => {
    if (batch.length > 0) await record();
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
        (record) => record.mutationId !== head.mutationId && !refusedThisPass.has(record.mutationId),
      );
      if (earlier.length > 0) {
        // Earlier uploads are resolved against a recorded queue.
        if (batch.length > 0) {
          await record();
          continue;
        }
        const stopped = await resolveUnconfirmed(head, earlier);
        if (stopped) return stopped;
        continue;
      }
      if (head.entry.kind === 'timer' && !isMarked(head)) {
        await record(markAhead);
        continue;
      }
      if (batch.length >= BATCH_ITEMS || (batch.length > 0 && core.ctx.now() - lastRecorded >= BATCH_MS)) {
        await record();
        continue;
      }

      attempts += 1;
      // While a conflict is stored, each pass tries the head once more: the
      // member may have settled the cause on the server.
      const confirm = document.conflict === '';
      let accepted: Accepted | null = null;
      let failure: unknown;
      for (let send = 0; send < (confirm ? 2 : 1); send += 1) {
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
        continue;
      }

      switch (classify(failure)) {
        case 'network':
          state.offline = true;
          await recordBeforeEnd();
          return finish('offline', failureText(failure));
        case 'auth':
          await recordBeforeEnd().catch(() => undefined);
          throw failure;
        case 'temporary':
          await recordBeforeEnd();
          return finish('unavailable', failureText(failure));
        case 'refused': {
          const message = failureText(failure);
          const recorded = await record((document) => {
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
