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
import { settleUpload } from './timer';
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
  const pass: Promise<FlushResult> = runPass(core, apiFetch).finally(() => {
    if (state.flushInFlight === pass) state.flushInFlight = null;
  });
  state.flushInFlight = pass;
  return pass;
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

  /** Sends the earlier uploads of an entry again, newest first, until one is accepted. */
  const resolveUnconfirmed = async (head: PendingMutation, records: UploadRecord[]): Promise<FlushResult | null> => {
    const refused = new Set<string>();
    let accepted: Accepted | null = null;
    for (const record of [...records].reverse()) {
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
        // Refused under its own key: the server never applied that one.
        refused.add(record.mutationId);
      }
    }
    // Once one earlier upload is known to be applied, the older ones no longer matter.
    const resolved = accepted ? new Set(records.map((record) => record.mutationId)) : refused;
    const found = accepted;
    await change((document) => {
      if (!sameMember(document)) throw new AccountChangedError();
      const item = itemOf(document, head.entry.id);
      if (!item) return;
      if (found) {
        item.baseVersion = found.entry.version;
        if (document.pending[0] === item) document.conflict = '';
        recordContact(document, found);
      }
      const left = (item.unconfirmed ?? []).filter((record) => !resolved.has(record.mutationId));
      if (left.length > 0) item.unconfirmed = left;
      else delete item.unconfirmed;
    }, found !== null);
    if (found) state.offline = false;
    return null;
  };

  /** Marks a timer item as possibly sent; answers false when it was replaced meanwhile. */
  const markSent = (head: PendingMutation): Promise<boolean> =>
    change((document) => {
      if (!sameMember(document)) throw new AccountChangedError();
      const item = itemOf(document, head.entry.id);
      if (!item || item.mutationId !== head.mutationId) return false;
      if (!isMarked(item)) {
        const records = [...(item.unconfirmed ?? [])];
        records.push({ mutationId: item.mutationId, baseVersion: item.baseVersion, entry: deepCopy(item.entry) });
        item.unconfirmed = records.slice(-UNCONFIRMED_LIMIT);
      }
      return true;
    }, false);

  let attempts = 0;
  // Reading again, resolving earlier uploads and marking do not count as
  // uploads; this bound only keeps a pass finite whatever the other window does.
  for (let step = 0; step < 4 * PASS_LIMIT + 16; step += 1) {
    try {
      seen((await readStore(core, false)).data);
      const document = latest as LocalDocument | null;
      if (!document) return finish('no-document');
      if (!sameMember(document)) return finish('account-changed');
      const head = document.pending[0];
      if (!head) {
        if (state.flushAgain) {
          state.flushAgain = false;
          continue;
        }
        return finish('done');
      }
      if (attempts >= PASS_LIMIT) return finish('remaining');

      const earlier = (head.unconfirmed ?? []).filter((record) => record.mutationId !== head.mutationId);
      if (earlier.length > 0) {
        const stopped = await resolveUnconfirmed(head, earlier);
        if (stopped) return stopped;
        continue;
      }
      if (head.entry.kind === 'timer' && !isMarked(head) && !(await markSent(head))) continue;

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

      if (accepted) {
        const settled = accepted;
        await change((document) => {
          if (!sameMember(document)) throw new AccountChangedError();
          const wasHead = document.pending[0]?.mutationId === head.mutationId;
          const outcome = settleUpload(document, head, settled.entry);
          const headNow = document.pending[0];
          // A stored conflict concerns the head item; it no longer holds once
          // the server accepted that item, or a version it must be based on.
          if ((outcome === 'settled' && wasHead) || (outcome === 'rebased' && headNow?.entry.id === head.entry.id)) {
            document.conflict = '';
          }
          recordContact(document, settled);
        }, true);
        state.offline = false;
        uploaded += 1;
        continue;
      }

      switch (classify(failure)) {
        case 'network':
          state.offline = true;
          return finish('offline', failureText(failure));
        case 'auth':
          throw failure;
        case 'temporary':
          return finish('unavailable', failureText(failure));
        case 'refused': {
          const message = failureText(failure);
          const recorded = await change((document) => {
            if (!sameMember(document)) return 'account' as const;
            // Only a refusal of the item still waiting first is a conflict:
            // the other window may have had the same item accepted meanwhile.
            if (document.pending[0]?.mutationId !== head.mutationId) return 'moved' as const;
            document.conflict = message;
            return 'recorded' as const;
          }, true);
          if (recorded === 'account') return finish('account-changed');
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
