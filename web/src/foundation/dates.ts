// Calendar dates of the interface, from the browser's own time-zone data.
// The local engine computes the same dates with its calendar library; the
// page keeps this small version so that its first screen does not wait for
// that library.

const FALLBACK_ZONE = 'Europe/Paris';

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string): Intl.DateTimeFormat {
  let found = formatters.get(zone);
  if (!found) {
    found = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      calendar: 'gregory',
      numberingSystem: 'latn',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
    });
    formatters.set(zone, found);
  }
  return found;
}

/** The calendar date (YYYY-MM-DD) of an instant (epoch seconds) in an IANA zone; throws for an unknown zone. */
export function dateInTimeZone(epochSeconds: number, zone: string): string {
  const parts: Record<string, string> = {};
  for (const part of formatter(zone).formatToParts(epochSeconds * 1000)) parts[part.type] = part.value;
  return `${parts.year.padStart(4, '0')}-${parts.month}-${parts.day}`;
}

/**
 * The zone in which the interface shows dates: the workspace's own, or
 * Europe/Paris when there is none or when this browser does not know it (a
 * zone name the server accepted but the page cannot use must not blank the
 * window).
 */
export function displayTimeZone(zone: string | null | undefined): string {
  if (!zone) return FALLBACK_ZONE;
  try {
    formatter(zone);
    return zone;
  } catch {
    return FALLBACK_ZONE;
  }
}
