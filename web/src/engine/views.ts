// Answers to reads made from a stored document: the offline answers of a
// team store, and every read of the personal space.
import { translate } from '../foundation/i18n';
import { dateInTimeZone } from './time';
import { findActiveEntry } from './timer';
import { buildMonthlyReport } from './report';
import type { LocalDocument } from './types';

const DEFAULT_PAGE = 50;

function needsServer(): never {
  throw new Error(translate('Cette vue nécessite le serveur. Vos temps locaux sont conservés.'));
}

/** A count from the query; absent, negative or unreadable values give the default. */
function count(value: string | null, fallback: number): number {
  if (value === null) return fallback;
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? Math.floor(number) : fallback;
}

export function timerView(document: LocalDocument, now: number): { timer: unknown; serverNow: number } {
  return { timer: findActiveEntry(document), serverNow: now };
}

/**
 * The local answer to a GET of `path` (without the /api/v1 prefix), or a
 * failure. `personal` tells the personal store, whose one member is the
 * whole workspace, from a team store, which holds only the member's own data.
 */
export function localView(document: LocalDocument, path: string, now: number, personal = false): unknown {
  const url = new URL(path, 'http://engine.invalid');
  const query = url.searchParams;
  const memberId = document.session.member.id;
  const asked = [
    ...query.getAll('memberId'),
    ...query.getAll('memberIds').flatMap((value) => value.split(',')),
  ].filter((value) => value !== '');
  if (asked.some((value) => value !== 'me' && value !== memberId)) needsServer();

  const zone = document.session.workspace.timezone;
  switch (url.pathname) {
    case '/setup':
      return { required: false };
    case '/me':
      return { ...document.session, serverNow: now };
    case '/projects':
      return document.projects;
    case '/timer':
      return timerView(document, now);
    case '/members':
      return [document.session.member];
    case '/time-entries': {
      const month = query.get('month');
      const matching = document.entries.filter((entry) => {
        if (entry.state === 'deleted') return false;
        if (month === null) return true;
        if (entry.kind === 'duration') return String(entry.workDate ?? '').startsWith(month);
        return entry.segments.some((segment) => dateInTimeZone(segment.startedAt, zone).startsWith(month));
      });
      const offset = count(query.get('offset'), 0);
      const limit = count(query.get('limit'), DEFAULT_PAGE);
      return { items: matching.slice(offset, offset + limit), total: matching.length, serverNow: now };
    }
    case '/reports/monthly':
      // A team's report asked without a member filter is the whole team's:
      // the member's own figures must not stand in for it.
      if (!personal && asked.length === 0) needsServer();
      return buildMonthlyReport(document, query.get('month') ?? dateInTimeZone(now, zone).slice(0, 7), now);
    case '/notes':
      return document.notes;
    case '/summaries':
      return document.summaries;
    case '/providers':
    case '/mcp-tokens':
      return [];
    case '/audit':
      return document.audit ?? [];
    case '/workspace/export':
      return document;
    default:
      return needsServer();
  }
}
