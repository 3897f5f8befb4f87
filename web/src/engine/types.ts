// Records of the local engine. The document is stored whole by the native
// side, which writes every object back with its keys in ascending order, so
// key order carries no meaning anywhere below.

/** One worked interval of a time entry; `endedAt` is null while it runs. */
export interface Segment {
  startedAt: number;
  endedAt: number | null;
}

export type EntryState = 'running' | 'paused' | 'finished' | 'deleted';

export interface TimeEntry {
  id: string;
  memberId: string;
  memberName: string;
  projectId: string;
  projectName: string;
  projectColor: string;
  taskId: string | null;
  taskName: string | null;
  /** `timer`, `duration` or `interval`. */
  kind: string;
  state: EntryState;
  description: string;
  /** Duration entries only. */
  workDate: string | null;
  seconds: number;
  version: number;
  createdAt: number;
  updatedAt: number;
  segments: Segment[];
  reportSeconds?: number;
}

export interface Task {
  id: string;
  projectId: string;
  name: string;
  archived: boolean;
}

export interface Project {
  id: string;
  name: string;
  description: string;
  color: string;
  archived: boolean;
  version: number;
  memberIds: string[];
  tasks: Task[];
}

export interface Member {
  id: string;
  name: string;
  email: string;
  role: string;
  enabled: boolean;
  createdAt: number;
}

export interface Workspace {
  id: string;
  name: string;
  timezone: string;
}

/** The `/me` answer; a team store keeps every key the server sent. */
export interface Session {
  member: Member;
  workspace: Workspace;
  csrf: string;
  serverNow: number;
  [key: string]: unknown;
}

export interface Note {
  id: string;
  memberId: string;
  projectId: string;
  projectName: string;
  workDate: string;
  text: string;
  shared: boolean;
  source: string;
  createdAt: number;
  updatedAt: number;
}

export interface Summary {
  id: string;
  memberId: string;
  month: string;
  text: string;
  status: string;
  source: string;
  entryIds: string[];
  createdAt: number;
  approvedAt: number | null;
}

export interface AuditEvent {
  id: string;
  action: string;
  actorName: string;
  createdAt: number;
  detail: string;
}

/** What one upload sends: enough to send the very same request again. */
export interface UploadRecord {
  mutationId: string;
  baseVersion: number | null;
  entry: TimeEntry;
}

/** A queued change of a team store; at most one per entry. */
export interface PendingMutation extends UploadRecord {
  /** Manual entries only; absent counts as false. */
  allowOverlap?: boolean;
  /**
   * Earlier uploads of the same entry that may have reached the server
   * without their answer reaching us, oldest first. Present only while such
   * an upload is unresolved; an engine that ignores the key loses nothing
   * but the ability to recover the server's version after a lost answer.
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
}

/** One store file as `offline_read` and `offline_write` answer it. */
export interface LocalEnvelope {
  revision: number;
  data: LocalDocument | null;
}

export interface SyncStatus {
  local: boolean;
  offline: boolean;
  pending: number;
  conflict: string;
}

/** The request function of the API client (`apiFetch`), handed in by the caller. */
export type ApiRequest = (
  path: string,
  method?: string,
  body?: unknown,
  idempotencyKey?: string | null,
) => Promise<unknown>;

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

/** A report entry: the entry as stored, with the part of its time inside the month. */
export interface ReportEntry extends TimeEntry {
  reportSeconds: number;
}

/** The monthly report: the input of every export. */
export interface MonthlyReport {
  /** "YYYY-MM". */
  month: string;
  /** The workspace's IANA zone. */
  timezone: string;
  workspaceName: string;
  /** Epoch seconds. */
  generatedAt: number;
  totalSeconds: number;
  entryCount: number;
  activeTimers: number;
  members: (Member & { seconds: number })[];
  projects: (Project & { seconds: number })[];
  /** Newest first. */
  entries: ReportEntry[];
  /** Shared notes of the month. */
  notes: Note[];
  /** Approved summaries of the month. */
  summaries: Summary[];
}

/** The answer of an export request; a `url` beginning "local:" names a file prepared on this computer. */
export interface ExportTicket {
  url: string;
  filename: string;
}

/** A file made on this computer, waiting for the download step. */
export interface PreparedFile {
  bytes: Uint8Array;
  filename: string;
}
