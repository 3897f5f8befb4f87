// Records shared by the screens, the API client and the local engine: what
// the server answers and the engine stores, and the small shapes that cross
// from the page to the engine.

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

/** A member of a monthly report, with the seconds counted in the month. */
export interface ReportMember extends Member {
  seconds: number;
}

/** A project of a monthly report, with the seconds counted in the month. */
export interface ReportProject extends Project {
  seconds: number;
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
  members: ReportMember[];
  projects: ReportProject[];
  /** Finished entries, newest first, each with `reportSeconds`: its part inside the month. */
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

/**
 * A file made on this computer, waiting for the download step. The bytes go
 * to the desktop shell as this very array: the shell's bridge sends them
 * compactly beside the command, where a copy into a plain array would cost
 * about forty times the file's size in the page.
 */
export interface PreparedFile {
  bytes: Uint8Array;
  filename: string;
}

/** An AI provider that drafts summaries on the server; its secret never leaves the server. */
export interface AiProvider {
  id: string;
  name: string;
  /** `openai-compatible` or `anthropic`. */
  kind: string;
  baseUrl: string;
  model: string;
  enabled: boolean;
  hasSecret: boolean;
}
