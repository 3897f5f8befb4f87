// Small documents and reports for the monthly report and export tests.
import type { MonthlyReport, Note, Project, Summary, TimeEntry } from '../../foundation/records';
import type { LocalDocument } from '../../engine/types';
import { timeEntry } from '../records';

export const MEMBER_ID = '6a1f0c2e-0000-4000-8000-0000000000a1';

/** Epoch seconds of an ISO text with its own offset. */
export const at = (iso: string): number => Date.parse(iso) / 1000;

export function project(id: string, name: string, fields: Partial<Project> = {}): Project {
  return {
    id,
    name,
    description: '',
    color: '#087f75',
    archived: false,
    version: 1,
    memberIds: [MEMBER_ID],
    tasks: [],
    ...fields,
  };
}

export function entry(id: string, fields: Partial<TimeEntry> = {}): TimeEntry {
  const created = at('2025-04-03T10:00:00Z');
  return timeEntry({ id, memberId: MEMBER_ID, projectId: 'p-site', createdAt: created, updatedAt: created, ...fields });
}

/** A segment from `start` to `end` (ISO texts with offsets). */
export function span(start: string, end: string | null): { startedAt: number; endedAt: number | null } {
  return { startedAt: at(start), endedAt: end === null ? null : at(end) };
}

export function note(id: string, fields: Partial<Note> = {}): Note {
  return {
    id,
    memberId: MEMBER_ID,
    projectId: 'p-site',
    projectName: 'Refonte du site',
    workDate: '2025-03-12',
    text: 'Note',
    shared: true,
    source: 'manual',
    createdAt: 0,
    updatedAt: 0,
    ...fields,
  };
}

export function summary(id: string, fields: Partial<Summary> = {}): Summary {
  return {
    id,
    memberId: MEMBER_ID,
    month: '2025-03',
    text: 'Résumé',
    status: 'approved',
    source: 'manual',
    entryIds: [],
    createdAt: 0,
    approvedAt: 0,
    ...fields,
  };
}

export function document(fields: Partial<LocalDocument> = {}, timezone = 'Europe/Paris'): LocalDocument {
  return {
    schema: 1,
    session: {
      member: {
        id: MEMBER_ID,
        name: 'Alice Martin',
        email: 'alice@example.test',
        role: 'admin',
        enabled: true,
        createdAt: 0,
      },
      workspace: { id: 'w-1', name: 'Atelier Nord', timezone },
      csrf: '',
      serverNow: 0,
    },
    projects: [project('p-site', 'Refonte du site'), project('p-app', 'Application mobile')],
    entries: [],
    notes: [],
    summaries: [],
    pending: [],
    offset: 0,
    lastOnline: 0,
    conflict: '',
    archives: [],
    ...fields,
  };
}

/** A report as `buildMonthlyReport` makes it, written out by hand. */
export function report(fields: Partial<MonthlyReport> = {}): MonthlyReport {
  return {
    month: '2025-03',
    timezone: 'Europe/Paris',
    workspaceName: 'Atelier Nord',
    generatedAt: at('2025-04-01T08:00:00Z'),
    totalSeconds: 0,
    entryCount: 0,
    activeTimers: 0,
    members: [],
    projects: [],
    entries: [],
    notes: [],
    summaries: [],
    ...fields,
  };
}

/** The font file that the page serves, read from the package (tests have no page to fetch from). */
export async function manropeRegular(): Promise<Uint8Array> {
  const { readFileSync } = await import('node:fs');
  const { fileURLToPath } = await import('node:url');
  const path = fileURLToPath(
    new URL('../../../node_modules/@expo-google-fonts/manrope/400Regular/Manrope_400Regular.ttf', import.meta.url),
  );
  return new Uint8Array(readFileSync(path));
}
