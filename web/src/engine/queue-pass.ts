// One upload pass: the team store's queue sent to the server, oldest change
// first, one request per change under its key, each accepted change folded
// back into the document. For each change, in this order:
//   1. which change goes next (`nextChange`), with what is kept up between
//      changes: recording accepted ones, reading the store again;
//   2. the claim (`claim`): a timer's upload that the other window could be
//      sending too is claimed in the store first (see queue-claims.ts);
//   3. what became of earlier uploads (`resendEarlier`): before a timer's
//      change first goes out, its newest earlier upload whose answer never
//      came is sent again exactly as it went (see upload-records.ts);
//   4. the send (`sendChange`): the change under its own key, once more
//      when refused;
//   5. the settling: accepted changes are recorded in batches
//      (`recordBatch`); a refusal becomes the conflict (`settleRefusal`)
//      unless the entry as the server holds it shows that an earlier upload
//      of ours landed after all; any other failure ends the pass
//      (`endOnFailure`) with the change still queued.
//
// The pass keeps three promises whatever the network does:
// - nothing is lost: a change leaves the queue only when the server accepted
//   it (or when the member sets the queue aside);
// - nothing is applied twice, and no key goes with two bodies: a change goes
//   again only as it went, under its key;
// - no older state of an entry lands after a newer one, and a refusal is a
//   real one: it is confirmed before it is stored, and a refusal of a change
//   the other window has settled meanwhile is ignored.
// Whatever a reload must know is in the store; the pass keeps in memory
// only the answers of its current batch.
import { mutateStore, readStore } from './store';
import { settleUpload, settleWith } from './timer';
import { AccountChangedError, failureText, type EngineCore } from './context';
import { CLAIM_WAITS_MS, claimSend, needsClaim, releaseSend } from './queue-claims';
import { readServerEntry, whoseState } from './queue-fate';
import { classify, upload, type Accepted } from './queue-upload';
import { earlierRecords, forgetUploads, markSent, ownRecord, rebase, uploadToResend } from './upload-records';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import type { FlushOutcome, FlushResult, LocalDocument, PendingMutation, UploadRecord } from './types';

/** Changes uploaded by one pass at most; the next pass goes on with the rest. */
export const PASS_LIMIT = 1000;
/** Accepted changes recorded together at most, and the longest they wait to be recorded. */
export const BATCH_ITEMS = 100;
export const BATCH_MS = 1000;

/**
 * Records a contact with the server. Both values only move forward here: a
 * repeated answer carries the time of the first one, and must neither make
 * the last contact older nor set the clock back.
 */
function recordContact(document: LocalDocument, accepted: Accepted): void {
  const { serverTime, received } = accepted;
  if (!Number.isFinite(serverTime)) return;
  if (serverTime > document.lastOnline) document.lastOnline = serverTime;
  const offset = serverTime - received;
  if (!(offset <= document.offset)) document.offset = offset;
}

/**
 * Folds an upload the server accepted into the document: this window's
 * claim on it ends, the change settles (or the newer change of its entry
 * goes on the server's version), and the answer counts as contact. A stored
 * conflict concerns the head change; it no longer holds once the server
 * accepted that change, or a version it must be based on.
 */
function foldAccepted(document: LocalDocument, uploaded: UploadRecord, accepted: Accepted, uuid: () => string): void {
  releaseSend(document, uploaded.mutationId);
  const wasHead = document.pending[0]?.mutationId === uploaded.mutationId;
  const outcome = settleUpload(document, uploaded, accepted.entry, uuid);
  const headNow = document.pending[0];
  if ((outcome === 'settled' && wasHead) || (outcome === 'rebased' && headNow?.entry.id === uploaded.entry.id)) {
    document.conflict = '';
  }
  recordContact(document, accepted);
}

/** What the change's key goes with: the body it first went with, once it may have gone. */
function sentForm(item: PendingMutation): UploadRecord & { allowOverlap?: boolean } {
  return ownRecord(item) ?? item;
}

/**
 * Marks the timer changes about to be sent as possibly sent, in one write,
 * so that a long queue of stopped timers costs one write and not one each.
 * A change that needs a claim is marked by its claim, when it goes: one
 * that may still be replaced would otherwise carry the record of a body
 * that never went, and one with earlier uploads may have to send one of
 * them again first.
 */
function markAhead(document: LocalDocument): void {
  for (const item of document.pending.slice(0, BATCH_ITEMS)) {
    if (item.entry.kind === 'timer' && !needsClaim(item)) markSent(item);
  }
}

/** What the pass does after a step: go on with the next, or end with this result. */
type Step = FlushResult | null;

export function runPass(core: EngineCore, apiFetch: ApiRequest): Promise<FlushResult> {
  return new UploadPass(core, apiFetch).run();
}

class UploadPass {
  /** The last document read or written: the pass works from it. */
  private latest: LocalDocument | null = null;
  /** `latest` was read or written after the last upload. */
  private fresh = true;
  private memberId = '';
  private readonly epoch: number;
  private uploaded = 0;
  private attempts = 0;
  /** Accepted changes not yet recorded: each batch goes in one compare-and-set write. */
  private batch: Array<{ head: PendingMutation; accepted: Accepted }> = [];
  /** Changes of `latest` accepted in the current batch. */
  private readonly done = new Set<string>();
  private lastRecorded: number;
  private claimWait = CLAIM_WAITS_MS.first;

  constructor(
    private readonly core: EngineCore,
    private readonly apiFetch: ApiRequest,
  ) {
    // The native side announces every change of session; a change is only
    // sent while the session the pass started in is still the one in force.
    this.epoch = core.state.sessionEpoch;
    this.lastRecorded = core.ctx.now();
  }

  async run(): Promise<FlushResult> {
    this.seen((await readStore(this.core, false)).data);
    const start = this.latest as LocalDocument | null;
    if (!start) return this.finish('no-document');
    this.memberId = start.session.member.id;
    // Reading again, resolving earlier uploads and marking do not count as
    // uploads; this bound only keeps a pass finite whatever the other window does.
    for (let step = 0; step < 4 * PASS_LIMIT + 16; step += 1) {
      try {
        const next = await this.nextChange();
        if (next && 'end' in next) return next.end;
        const ended = next && (await this.take(next.change));
        if (ended) return ended;
      } catch (error) {
        if (error instanceof AccountChangedError) return this.finish('account-changed');
        throw error;
      }
    }
    return this.finish('remaining');
  }

  // ---- 1. which change goes next -------------------------------------------

  /**
   * The oldest queued change not accepted in this pass; or, when there is
   * none, what keeps the pass honest before it ends: the batch recorded, the
   * store read again after uploads, one more look if someone asked for one.
   * Answers null after such a step, and how the pass ends when it does.
   */
  private async nextChange(): Promise<{ change: PendingMutation } | { end: FlushResult } | null> {
    const document = this.latest;
    if (!document) return { end: this.finish('no-document') };
    if (!this.sameMember(document)) return { end: this.finish('account-changed') };
    if (this.core.state.sessionEpoch !== this.epoch) {
      // Accepted changes are still this member's, if the store still is.
      await this.recordBeforeEnd();
      return { end: this.finish('account-changed') };
    }
    const head = document.pending.find((item) => !this.done.has(item.mutationId));
    if (head) {
      if (this.attempts < PASS_LIMIT) return { change: head };
      await this.recordBeforeEnd();
      return { end: this.finish('remaining') };
    }
    if (this.batch.length > 0) await this.recordBatch();
    else if (!this.fresh) {
      this.seen((await readStore(this.core, false)).data);
      this.fresh = true;
    } else if (this.core.state.flushAgain) {
      this.core.state.flushAgain = false;
      this.fresh = false;
    } else {
      return { end: this.finish('done') };
    }
    return null;
  }

  /** Takes one change through the claim, its earlier uploads and the send. */
  private async take(head: PendingMutation): Promise<Step> {
    const timer = head.entry.kind === 'timer';
    const claimed = timer && needsClaim(head);
    if (timer && !claimed && !ownRecord(head)) {
      await this.recordBatch(markAhead);
      return null;
    }
    // An earlier upload is resolved, and a claim taken, against a recorded queue.
    if (this.batchDue() || (claimed && this.batch.length > 0)) {
      await this.recordBatch();
      return null;
    }
    const earlier = timer ? uploadToResend(head) : undefined;
    if (claimed && !(await this.claim(head, earlier?.mutationId ?? head.mutationId))) return null;
    return earlier ? this.resendEarlier(head, earlier) : this.sendChange(head, claimed);
  }

  // ---- 2. the claim --------------------------------------------------------

  /**
   * Claims the sending of `upload` for `head` (see `claimSend`); answers
   * whether the pass may send it now. While the other window sends an
   * upload of the entry, the pass waits for its answer.
   */
  private async claim(head: PendingMutation, upload: string): Promise<boolean> {
    const { state, ctx } = this.core;
    const outcome = await this.change((document) => claimSend(document, head, upload, state.windowId, ctx.now()));
    if (outcome !== 'busy') {
      this.claimWait = CLAIM_WAITS_MS.first;
      return outcome === 'claimed';
    }
    await ctx.pause?.(this.claimWait);
    this.claimWait = Math.min(this.claimWait * 2, CLAIM_WAITS_MS.last);
    return false;
  }

  // ---- 3. what became of earlier uploads -----------------------------------

  /**
   * Sends the change's newest earlier upload again, exactly as it went. The
   * server answers it as applied (now, or as a repeat of before), with the
   * version the change then goes against; or it refuses it, having applied
   * nothing, and the change goes next.
   */
  private async resendEarlier(head: PendingMutation, earlier: UploadRecord): Promise<Step> {
    let accepted: Accepted;
    try {
      accepted = await upload(this.core, this.apiFetch, earlier);
    } catch (error) {
      if (classify(error) !== 'refused') return this.endOnFailure(error, earlier.mutationId);
      await this.change((document) => {
        releaseSend(document, earlier.mutationId, this.core.state.windowId);
        for (const item of document.pending) {
          const kept = item.unconfirmed?.find((record) => record.mutationId === earlier.mutationId);
          if (kept) kept.refused = true;
        }
      });
      return null;
    }
    // The answer may come late, after a newer change of the entry was
    // settled and another queued on its version: that base stays.
    await this.change((document) => foldAccepted(document, earlier, accepted, this.core.ctx.uuid), true);
    this.core.state.offline = false;
    return null;
  }

  // ---- 4. the send ---------------------------------------------------------

  /**
   * Sends the change under its key. A refusal is confirmed by sending the
   * same once more: when the other window's upload of it was applied
   * meanwhile, the server now answers it as accepted. While a conflict is
   * stored, each pass tries the change once: the member may have settled the
   * cause on the server.
   */
  private async sendChange(head: PendingMutation, claimed: boolean): Promise<Step> {
    const confirm = this.latest?.conflict === '';
    this.attempts += 1;
    let accepted: Accepted | null = null;
    let failure: unknown;
    for (let send = 0; send < (confirm ? 2 : 1); send += 1) {
      // The refusal may have taken long to come: claimed again.
      if (send > 0 && claimed && !(await this.claim(head, head.mutationId))) break;
      const item = this.latest?.pending.find((candidate) => candidate.mutationId === head.mutationId) ?? head;
      try {
        accepted = await upload(this.core, this.apiFetch, sentForm(item));
        break;
      } catch (error) {
        failure = error;
        if (classify(error) !== 'refused') break;
      }
    }
    this.fresh = false;
    if (accepted) return this.settleAccepted(head, accepted, claimed);
    if (classify(failure) === 'refused') return this.settleRefusal(head, failure);
    return this.endOnFailure(failure, claimed ? head.mutationId : undefined);
  }

  // ---- 5. the settling -----------------------------------------------------

  private async settleAccepted(head: PendingMutation, accepted: Accepted, claimed: boolean): Promise<Step> {
    this.batch.push({ head, accepted });
    this.done.add(head.mutationId);
    this.core.state.offline = false;
    this.uploaded += 1;
    // A claim ends with its answer recorded.
    if (claimed) await this.recordBatch();
    return null;
  }

  /**
   * A refusal of the change. When earlier uploads of it are unresolved, a
   * copy of one may have landed after all and moved the version the change
   * names: the entry as the server holds it tells. Only a refusal of the
   * change still waiting first is a conflict: the other window may have had
   * the same change accepted meanwhile.
   */
  private async settleRefusal(head: PendingMutation, failure: unknown): Promise<Step> {
    let held: TimeEntry | null | undefined;
    if (head.entry.kind === 'timer' && earlierRecords(head).length > 0) {
      try {
        held = await readServerEntry(this.apiFetch, head.entry, this.latest?.session.workspace.timezone ?? '');
      } catch (error) {
        if (classify(error) !== 'refused') return this.endOnFailure(error, head.mutationId);
      }
    }
    const message = failureText(failure);
    const outcome = await this.recordBatch((document) => {
      releaseSend(document, head.mutationId, this.core.state.windowId);
      const item = document.pending[0];
      if (item?.mutationId !== head.mutationId) return 'moved';
      const whose = held === undefined ? 'other' : whoseState(item, held);
      if (whose === 'change' && held) {
        settleWith(document, item, held);
        document.conflict = '';
        return 'settled';
      }
      if (whose === 'earlier' && held && rebase(item, held.version, this.core.ctx.uuid)) {
        forgetUploads(item);
        // The refusal is explained: the change goes again on that version.
        document.conflict = '';
        return 'rebased';
      }
      document.conflict = message;
      return 'conflict';
    }, true);
    if (outcome === 'conflict') return this.finish('conflict');
    if (outcome === 'settled') this.uploaded += 1;
    if (outcome !== 'moved') this.core.state.offline = false;
    return null;
  }

  /** Ends the pass on a failure that is not a refusal; this window's claim on `claimed` ends with it. */
  private async endOnFailure(failure: unknown, claimed?: string): Promise<FlushResult> {
    switch (classify(failure)) {
      case 'network':
        this.core.state.offline = true;
        await this.recordBeforeEnd(claimed);
        return this.finish('offline', failureText(failure));
      case 'auth':
        await this.recordBeforeEnd(claimed).catch(() => undefined);
        throw failure;
      default:
        await this.recordBeforeEnd(claimed);
        return this.finish('unavailable', failureText(failure));
    }
  }

  // ---- the store -----------------------------------------------------------

  private seen(document: LocalDocument | null): void {
    this.latest = document;
    if (!this.core.state.personalMode) this.core.state.lastDocument = document;
  }

  private sameMember(document: LocalDocument): boolean {
    return document.session.member.id === this.memberId;
  }

  private batchDue(): boolean {
    return (
      this.batch.length >= BATCH_ITEMS || (this.batch.length > 0 && this.core.ctx.now() - this.lastRecorded >= BATCH_MS)
    );
  }

  /** One write on the team store; the document it wrote becomes the one the pass works from. */
  private async change<T>(mutator: (document: LocalDocument) => T, notify = false): Promise<T> {
    const outcome = await mutateStore(
      this.core,
      (document) => {
        if (!this.sameMember(document)) throw new AccountChangedError();
        const result = mutator(document);
        this.latest = document;
        return { result };
      },
      notify,
      false,
      { ifPresent: true },
    );
    // The store the native side now reaches has no document: another member signed in.
    if (outcome === undefined) throw new AccountChangedError();
    this.fresh = true;
    return outcome.result;
  }

  /**
   * One write: the batch's accepted changes folded into the freshest
   * document, then `then` on the same document. A window that closes before
   * it loses nothing: an accepted change still queued goes again under its
   * key, and the server answers it as already applied.
   */
  private async recordBatch<T>(
    then?: (document: LocalDocument) => T,
    notify = this.batch.length > 0,
  ): Promise<T | undefined> {
    const settled = this.batch;
    const result = await this.change((document) => {
      for (const { head, accepted } of settled) foldAccepted(document, head, accepted, this.core.ctx.uuid);
      return then?.(document);
    }, notify);
    this.batch = [];
    this.done.clear();
    this.lastRecorded = this.core.ctx.now();
    return result;
  }

  /** Records what was accepted before the pass ends, and ends this window's claim on `claimed` in the same write. */
  private async recordBeforeEnd(claimed?: string): Promise<void> {
    const { windowId } = this.core.state;
    if (claimed) await this.recordBatch((document) => releaseSend(document, claimed, windowId));
    else if (this.batch.length > 0) await this.recordBatch();
  }

  private finish(outcome: FlushOutcome, message = ''): FlushResult {
    const document = this.latest;
    return {
      outcome,
      uploaded: this.uploaded,
      pending: document?.pending.length ?? 0,
      conflict: document?.conflict ?? '',
      message,
    };
  }
}
