// What the entry form starts from and what it sends: plain functions of the
// entry, the session and the typed values, kept apart from the form so that
// each rule can be checked on its own.
import { serverNow } from '../../foundation/clock';
import { dateInTimeZone, displayTimeZone } from '../../foundation/dates';
import { translate } from '../../foundation/i18n';
import type { Session, TimeEntry } from '../../foundation/records';

export type EntryMode = 'description' | 'duration' | 'interval';

/** The values the form's fields start from. */
export interface FieldDefaults {
  workDate: string;
  duration: string;
  startedAt: string;
  endedAt: string;
  offset: string;
  description: string;
}

const UTC_OFFSET = '+00:00';

/** An instant (epoch seconds) as the UTC date and time to the minute, as a date-and-time input holds it. */
export function utcMinute(epochSeconds: number): string {
  return new Date(epochSeconds * 1000).toISOString().slice(0, 16);
}

/** The UTC offset ("+01:00") of `zone` at an instant (epoch seconds); "+00:00" when it cannot be told. */
export function zoneOffset(epochSeconds: number, zone: string): string {
  try {
    const name = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' })
      .formatToParts(epochSeconds * 1000)
      .find((part) => part.type === 'timeZoneName')?.value;
    // "GMT" alone is UTC itself; a historical offset with seconds keeps its minutes.
    const match = /^GMT([+-]\d{2}:\d{2})/.exec(name ?? '');
    return match ? match[1] : UTC_OFFSET;
  } catch {
    return UTC_OFFSET;
  }
}

/**
 * The UTC offset of `zone` for a clock time typed there ("2025-03-01T00:30",
 * as a date-and-time input holds it); null while the text is no such time.
 * The offset of the day typed, not of today's: a winter time typed in summer
 * keeps its winter offset, and its hour and month.
 */
export function wallClockOffset(local: string, zone: string): string | null {
  const asUtc = Date.parse(`${local}:00Z`);
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(local) || Number.isNaN(asUtc)) return null;
  const minutes = (offset: string) => {
    const [hours, rest] = offset.slice(1).split(':').map(Number);
    return (offset.startsWith('-') ? -1 : 1) * (hours * 60 + rest);
  };
  // The offset at the typed time read as UTC is at most a change away from
  // the right one; taken again at the instant it gives, it is the right one.
  const guess = zoneOffset(asUtc / 1000, zone);
  return zoneOffset(asUtc / 1000 - minutes(guess) * 60, zone);
}

/** The duration of a correction as whole minutes, the only durations the engine reads ("{0} min", at least 1). */
export function minutesText(seconds: number): string {
  return translate('{0} min', Math.max(1, Math.round(seconds / 60)));
}

/**
 * `now` is the server's clock as the page keeps it ticking (epoch seconds):
 * the session's `serverNow` is only the time of the last answer, a day behind
 * once midnight has passed without a reload.
 */
export function fieldDefaults(session: Session, entry?: TimeEntry, now: number = serverNow()): FieldDefaults {
  const zone = displayTimeZone(session.workspace.timezone);
  if (!entry) {
    return {
      workDate: dateInTimeZone(now, zone),
      duration: '',
      startedAt: '',
      endedAt: '',
      // Members type the clock time where they work: the workspace's offset
      // at the server's time is what those times almost always mean.
      offset: zoneOffset(now, zone),
      description: '',
    };
  }
  const segments = entry.segments ?? [];
  // A timer's pauses lie between its segments: one start and one end would
  // count them as work, so such an entry offers no times to keep.
  const single = segments.length === 1;
  const startedAt = single ? segments[0].startedAt : null;
  const endedAt = single ? segments[0].endedAt : null;
  const timed = startedAt !== null && endedAt !== null;
  return {
    // The day the work was done: a timed entry's first start, not the day it was typed in.
    workDate: entry.workDate || dateInTimeZone(segments[0]?.startedAt ?? entry.createdAt, zone),
    duration: minutesText(entry.seconds),
    startedAt: timed ? utcMinute(startedAt) : '',
    endedAt: timed ? utcMinute(endedAt) : '',
    // Prefilled times are UTC: left alone they must give back the same
    // instants. Without them the member types local times, as for a new one.
    offset: timed ? UTC_OFFSET : zoneOffset(session.serverNow, zone),
    description: entry.description ?? '',
  };
}

/** The typed values the body is made of; absent fields read as empty. */
export interface TypedValues {
  description: string;
  reason: string;
  projectId: string;
  taskId: string;
  duration: string;
  workDate: string;
  startedAt: string;
  endedAt: string;
  offset: string;
  allowOverlap: boolean;
}

/** The body of an addition (no `entry`) or a correction, its keys in the order the server reads them. */
export function entryBody(mode: EntryMode, values: TypedValues, entry?: TimeEntry): Record<string, unknown> {
  const body: Record<string, unknown> = { description: values.description };
  if (entry) {
    body.version = entry.version;
    body.reason = values.reason;
  }
  if (mode === 'description') return body;
  body.projectId = values.projectId;
  body.taskId = values.taskId === '' ? null : values.taskId;
  body.kind = mode;
  if (mode === 'duration') {
    body.duration = values.duration;
    body.workDate = values.workDate;
  } else {
    body.startedAt = `${values.startedAt}:00${values.offset}`;
    body.endedAt = `${values.endedAt}:00${values.offset}`;
    body.allowOverlap = values.allowOverlap;
  }
  return body;
}
