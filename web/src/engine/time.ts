// Durations, dates and time zones of the local engine.
//
// Everything here works on whole Unix seconds and IANA zone names. Durations
// are read with exact integer arithmetic (BigInt) so that no typed text is
// ever rounded. The messages are French in every language on purpose: they
// are the engine's own and are not passed through the dictionary.
import { Temporal } from '@js-temporal/polyfill';

export const DURATION_FORMAT_MESSAGE = 'Précisez une durée comme 1h30, 01:30, 90 min ou 1,5 h.';
export const DURATION_WHOLE_MINUTES_MESSAGE = 'La durée doit être exprimable en minutes entières.';
export const DURATION_RANGE_MESSAGE = 'La durée doit être positive, sûre et exprimable en minutes entières.';
export const MONTH_FORMAT_MESSAGE = 'Le mois doit être au format AAAA-MM.';
export const TIMESTAMP_FORMAT_MESSAGE = 'Précisez un horodatage ISO avec son fuseau.';
export const TIMESTAMP_WHOLE_SECONDS_MESSAGE = 'Les horodatages doivent être en secondes entières.';

const MAX_SAFE_SECONDS = BigInt(Number.MAX_SAFE_INTEGER);

// "12h", "1 h 5 min", "1h05": minutes after "h" are one digit or 00 to 59.
const HOURS_MINUTES = /^([0-9]+)\s*h(?:\s*([0-9]|[0-5][0-9])(?:\s*min)?)?$/;
// "01:30", "100:00"
const CLOCK = /^([0-9]+):([0-5][0-9])$/;
// "90 min"
const MINUTES = /^([0-9]+)\s*min$/;
// "1,5 h", "1.25h"
const DECIMAL_HOURS = /^([0-9]+)[,.]([0-9]+)\s*h$/;

function durationMinutes(text: string): bigint {
  let match = HOURS_MINUTES.exec(text);
  if (match) return BigInt(match[1]) * 60n + BigInt(match[2] ?? '0');
  match = CLOCK.exec(text);
  if (match) return BigInt(match[1]) * 60n + BigInt(match[2]);
  match = MINUTES.exec(text);
  if (match) return BigInt(match[1]);
  match = DECIMAL_HOURS.exec(text);
  if (match) {
    const scale = 10n ** BigInt(match[2].length);
    const scaled = (BigInt(match[1]) * scale + BigInt(match[2])) * 60n;
    if (scaled % scale !== 0n) throw new RangeError(DURATION_WHOLE_MINUTES_MESSAGE);
    return scaled / scale;
  }
  throw new RangeError(DURATION_FORMAT_MESSAGE);
}

/** Reads a typed duration; answers whole seconds (a multiple of 60). */
export function parseDuration(text: string): number {
  const seconds = durationMinutes(String(text).trim().toLowerCase()) * 60n;
  if (seconds <= 0n || seconds > MAX_SAFE_SECONDS) throw new RangeError(DURATION_RANGE_MESSAGE);
  return Number(seconds);
}

const DATE_SHAPE = /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/;

/** A calendar date written YYYY-MM-DD that really exists. */
export function isValidDate(text: string): boolean {
  if (typeof text !== 'string' || !DATE_SHAPE.test(text)) return false;
  try {
    return Temporal.PlainDate.from(text).toString() === text;
  } catch {
    return false;
  }
}

/** An IANA zone name, "UTC" or a ±HH:MM offset that the calendar library knows. */
export function isValidTimeZone(zone: string): boolean {
  try {
    Temporal.Now.zonedDateTimeISO(zone);
    return true;
  } catch {
    return false;
  }
}

/** The calendar date (YYYY-MM-DD) of an instant in a zone. */
export function dateInTimeZone(epochSeconds: number, zone: string): string {
  // The computer's clock has fractions of a millisecond once divided into
  // seconds; the calendar library takes whole milliseconds only.
  return Temporal.Instant.fromEpochMilliseconds(Math.floor(epochSeconds * 1000))
    .toZonedDateTimeISO(zone)
    .toPlainDate()
    .toString();
}

const MONTH_SHAPE = /^[0-9]{4}-(0[1-9]|1[0-2])$/;

/** The half-open interval [from, to) of a month in a zone, in epoch seconds. */
export function monthBounds(month: string, zone: string): { from: number; to: number } {
  if (typeof month !== 'string' || !MONTH_SHAPE.test(month)) throw new RangeError(MONTH_FORMAT_MESSAGE);
  const first = Temporal.PlainDate.from(`${month}-01`);
  // A date turned into a zoned time without a time of day starts at the
  // first instant of that day, which is later than midnight where the zone
  // skips midnight.
  const from = first.toZonedDateTime(zone).epochMilliseconds / 1000;
  const to = first.add({ months: 1 }).toZonedDateTime(zone).epochMilliseconds / 1000;
  return { from, to };
}

const TIMESTAMP_SHAPE = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[\s\S]*(?:Z|[+-][0-9]{2}:[0-9]{2})$/;

/** Reads an ISO instant with an explicit zone; answers whole epoch seconds. */
export function parseTimestamp(text: string): number {
  if (typeof text !== 'string' || !TIMESTAMP_SHAPE.test(text)) throw new RangeError(TIMESTAMP_FORMAT_MESSAGE);
  const instant = Temporal.Instant.from(text);
  // Nanoseconds rather than milliseconds: a fraction below the millisecond
  // is still a fraction and must not be dropped silently.
  if (instant.epochNanoseconds % 1_000_000_000n !== 0n) throw new RangeError(TIMESTAMP_WHOLE_SECONDS_MESSAGE);
  return instant.epochMilliseconds / 1000;
}

/** The server's "now": the computer's clock corrected by the stored offset. */
export function currentServerTime(document: { offset: number }): number {
  return Math.floor(Date.now() / 1000 + document.offset);
}
