// Records of the local engine. The document is stored whole by the native
// side, which writes every object back with its keys in ascending order, so
// key order carries no meaning anywhere below. The records the screens share
// (projects, entries, the session…) live in the foundation.
import type { TimeEntry, Project, Session, Note, Summary, AuditEvent } from '../foundation/records';

/** What one upload sends: enough to send the very same request again. */
export interface UploadRecord {
  mutationId: string;
  baseVersion: number | null;
  entry: TimeEntry;
  /**
   * A window is sending it now (`by` that window, since `at` on the
   * computer's clock, in ms): no newer change of the entry goes out until
   * the answer is in, or the request has long passed its time limit.
   */
  sending?: { by: string; at: number };
  /**
   * Sent again, it was refused: the server did not apply it, and the queued
   * change goes next. From then on it is never sent again (the change may
   * land first); it stays only to be recognised if a copy still on its way
   * lands after all.
   */
  refused?: boolean;
}

/** A queued change of a team store; at most one per entry. */
export interface PendingMutation extends UploadRecord {
  /** Manual entries only; absent counts as false. */
  allowOverlap?: boolean;
  /**
   * Uploads of the same entry that may have reached the server without their
   * answer reaching us, oldest first (the item's own, once it may have been
   * sent, last), each with the body it went with. Present only while such an
   * upload is unresolved. Before the change first goes out, the newest
   * earlier one is sent again exactly as it went, to learn the version the
   * server gave it; once the change may have gone out, none is sent again
   * (see upload-records.ts). An engine that ignores them loses nothing but
   * the ability to recover that version after a lost answer.
   */
  unconfirmed?: UploadRecord[];
}

export interface LocalDocument {
  schema: 1;
  session: Session;
  projects: Project[];
  /** Newest first; may hold entries in state `deleted`. */
  entries: TimeEntry[];
  notes: Note[];
  summaries: Summary[];
  /** The upload queue, oldest first; team stores only. */
  pending: PendingMutation[];
  /** Server clock minus the computer's clock, in seconds. */
  offset: number;
  /** Last recorded contact with the server, epoch seconds of server time. */
  lastOnline: number;
  conflict: string;
  archives: PendingMutation[][];
  audit?: AuditEvent[];
  /** Personal store only: what earlier transfers delivered; absent until the first one. */
  transfers?: TransferRecord[];
}

/**
 * The personal entries one team account has received from this personal
 * space, so that a later transfer sends none of them again, whatever became
 * of them since (a timer corrected into a duration would otherwise go by
 * another route and be created a second time).
 */
export interface TransferRecord {
  /** The server's origin, as the native side names it. */
  server: string;
  memberId: string;
  /** Oldest first. */
  entryIds: string[];
  /**
   * Requests sent whose answer never came (absent when there are none): the
   * server may have applied them, so a later run sends each again exactly as
   * it went, by the same route, even if the entry was corrected since.
   */
  unanswered?: SentTransfer[];
}

/** One transfer request as it was sent. */
export interface SentTransfer {
  entryId: string;
  path: string;
  body: unknown;
}

/** One store file as `offline_read` and `offline_write` answer it. */
export interface LocalEnvelope {
  revision: number;
  data: LocalDocument | null;
}

/** How an upload pass ended. */
export type FlushOutcome =
  /** The queue is empty. */
  | 'done'
  /** The server could not be reached; the queue waits for the next pass. */
  | 'offline'
  /** The server answered with a temporary failure; the queue waits. */
  | 'unavailable'
  /** A refusal is stored as the document's conflict. */
  | 'conflict'
  /** The pass reached its limit; items are left for the next pass. */
  | 'remaining'
  /** The store now belongs to another member; nothing more was sent. */
  | 'account-changed'
  /** There is no team document to upload from. */
  | 'no-document'
  /** The personal space has nothing to upload. */
  | 'local';

export interface FlushResult {
  outcome: FlushOutcome;
  /** Items the server accepted during this pass. */
  uploaded: number;
  /** Items left in the queue when the pass ended. */
  pending: number;
  /** The stored conflict when the pass ended ("" when none). */
  conflict: string;
  /** The failure's message for `offline` and `unavailable`, else "". */
  message: string;
}
