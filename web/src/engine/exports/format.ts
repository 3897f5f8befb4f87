// Formats shared by the CSV and the PDF of a monthly report.
import type { TimeEntry } from '../../foundation/records';

/** Seconds as H:MM:SS with at least two hour digits; hours never wrap. */
export function formatHms(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  return [hours, minutes, rest].map((part) => String(part).padStart(2, '0')).join(':');
}

/** Epoch seconds as an ISO-8601 UTC timestamp with milliseconds. */
export function isoUtc(epochSeconds: number): string {
  const date = new Date(epochSeconds * 1000);
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

/**
 * The day an entry is reported under: the work date of a duration entry,
 * else when its first segment started. `createdAt` is when the entry was
 * typed (a March interval typed on 3 April), so it serves only an entry
 * without any segment.
 */
export function entryDate(entry: TimeEntry): string {
  if (typeof entry.workDate === 'string' && entry.workDate !== '') return entry.workDate;
  const first = entry.segments[0];
  return isoUtc(first ? first.startedAt : entry.createdAt);
}
