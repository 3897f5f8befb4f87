// The monthly report made from a stored document: what the local answer of
// GET /reports/monthly holds and what the local exports are made from.
//
// Everything in the report is a copy: the caller's document is read, never
// changed, so a report can be built from the document a window keeps in hand.
import { deepCopy } from './context';
import { monthBounds } from './time';
import { findActiveEntry } from './timer';
import type { MonthlyReport, ReportEntry, TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';

/** The seconds of one finished entry that fall inside [from, to). */
export function secondsInMonth(entry: TimeEntry, month: string, from: number, to: number): number {
  if (entry.kind === 'duration') {
    return typeof entry.workDate === 'string' && entry.workDate.startsWith(`${month}-`) ? entry.seconds : 0;
  }
  let seconds = 0;
  for (const segment of entry.segments) {
    // An open segment has no end yet, so none of it is worked time.
    if (segment.endedAt === null || segment.endedAt === undefined) continue;
    // Epoch seconds are real elapsed time: a DST night inside the month
    // counts its 23 or 25 hours as they were worked.
    seconds += Math.max(0, Math.min(segment.endedAt, to) - Math.max(segment.startedAt, from));
  }
  return seconds;
}

/** The member's report of `month` ("YYYY-MM") from the document, made at `now` (epoch seconds). */
export function buildMonthlyReport(document: LocalDocument, month: string, now: number): MonthlyReport {
  const zone = document.session.workspace.timezone;
  const { from, to } = monthBounds(month, zone);

  const entries: ReportEntry[] = [];
  for (const entry of document.entries) {
    if (entry.state !== 'finished') continue;
    const reportSeconds = secondsInMonth(entry, month, from, to);
    if (reportSeconds > 0) entries.push({ ...deepCopy(entry), reportSeconds });
  }

  const totalSeconds = entries.reduce((sum, entry) => sum + entry.reportSeconds, 0);
  const byProject = new Map<string, number>();
  for (const entry of entries)
    byProject.set(entry.projectId, (byProject.get(entry.projectId) ?? 0) + entry.reportSeconds);

  return {
    month,
    timezone: zone,
    workspaceName: document.session.workspace.name,
    generatedAt: now,
    totalSeconds,
    entryCount: entries.length,
    activeTimers: findActiveEntry(document) ? 1 : 0,
    members: [{ ...deepCopy(document.session.member), seconds: totalSeconds }],
    projects: document.projects
      .map((project) => ({ ...deepCopy(project), seconds: byProject.get(project.id) ?? 0 }))
      .filter((project) => project.seconds > 0),
    entries,
    notes: deepCopy(
      document.notes.filter((note) => note.shared === true && String(note.workDate).startsWith(`${month}-`)),
    ),
    summaries: deepCopy(
      document.summaries.filter((summary) => summary.status === 'approved' && summary.month === month),
    ),
  };
}
