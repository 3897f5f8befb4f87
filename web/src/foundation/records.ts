export * from '../engine/types';
import type { Member, Project, TimeEntry, Note, Summary } from '../engine/types';

/** A member of a monthly report, with the seconds counted in the month. */
export interface ReportMember extends Member {
  seconds: number;
}

/** A project of a monthly report, with the seconds counted in the month. */
export interface ReportProject extends Project {
  seconds: number;
}

/** A month of finished time, the input of every export. */
export interface MonthlyReport {
  month: string;
  timezone: string;
  workspaceName: string;
  generatedAt: number;
  totalSeconds: number;
  entryCount: number;
  activeTimers: number;
  members: ReportMember[];
  projects: ReportProject[];
  /** Finished entries, each with `reportSeconds`: its part inside the month. */
  entries: TimeEntry[];
  /** Shared notes of the month. */
  notes: Note[];
  /** Approved summaries of the month. */
  summaries: Summary[];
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
