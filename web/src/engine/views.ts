// Answers to reads made from a stored document: the offline answers of a
// team store, and every read of the personal space. The route table
// (routes.ts) says which path each view answers.
import { translate } from '../foundation/i18n';
import { dateInTimeZone } from './time';
import { findActiveEntry } from './timer';
import { buildMonthlyReport } from './report';
import type { LocalDocument } from './types';
import type { TimeEntry } from '../foundation/records';

const DEFAULT_PAGE = 50;

/**
 * One read answered from a stored document; `query` is the request's query.
 * `personal` tells the personal store, whose one member is the whole
 * workspace, from a team store, which holds only the member's own data.
 */
export type DocumentView = (document: LocalDocument, query: URLSearchParams, now: number, personal: boolean) => unknown;

export function needsServer(): never {
  throw new Error(translate('Cette vue nécessite le serveur. Vos temps locaux sont conservés.'));
}

/** A count from the query; absent, negative or unreadable values give the default. */
function count(value: string | null, fallback: number): number {
  if (value === null) return fallback;
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? Math.floor(number) : fallback;
}

/** The members a query names in `memberId` and `memberIds` (comma-separated), blanks left out. */
export function askedMembers(query: URLSearchParams): string[] {
  return [...query.getAll('memberId'), ...query.getAll('memberIds').flatMap((value) => value.split(','))].filter(
    (value) => value !== '',
  );
}

export function timerView(document: LocalDocument, now: number): { timer: unknown; serverNow: number } {
  return { timer: findActiveEntry(document), serverNow: now };
}

export const sessionView: DocumentView = (document, _query, now) => ({ ...document.session, serverNow: now });

/** The entry is on the time-entries page of `month` (a duration by its date, anything else by a segment's start). */
export function onMonthPage(entry: TimeEntry, month: string, zone: string): boolean {
  if (entry.kind === 'duration') return String(entry.workDate ?? '').startsWith(month);
  return entry.segments.some((segment) => dateInTimeZone(segment.startedAt, zone).startsWith(month));
}

export const entriesView: DocumentView = (document, query, now) => {
  const zone = document.session.workspace.timezone;
  const month = query.get('month');
  const matching = document.entries.filter(
    (entry) => entry.state !== 'deleted' && (month === null || onMonthPage(entry, month, zone)),
  );
  const offset = count(query.get('offset'), 0);
  const limit = count(query.get('limit'), DEFAULT_PAGE);
  return { items: matching.slice(offset, offset + limit), total: matching.length, serverNow: now };
};

export const monthlyReportView: DocumentView = (document, query, now, personal) => {
  // An administrator's report asked without a member filter is the whole
  // team's: the member's own figures must not stand in for it. Any other
  // role's report is their own, filter or not.
  const wholeTeam = askedMembers(query).length === 0 && document.session.member.role === 'admin';
  if (!personal && wholeTeam) needsServer();
  const zone = document.session.workspace.timezone;
  return buildMonthlyReport(document, query.get('month') ?? dateInTimeZone(now, zone).slice(0, 7), now);
};
