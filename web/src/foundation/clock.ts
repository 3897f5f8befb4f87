// The server's clock as this page knows it: the computer's clock corrected by
// the offset that the application root measures at each answer carrying the
// server's time. Forms that need "now" (a new note's date) read it here at the
// moment they open, so they follow the root's ticking clock past midnight
// instead of the time of the last answer.

let offsetSeconds = 0;

/** Server time minus the computer's time, in seconds; set by the application root. */
export function setClockOffset(seconds: number): void {
  offsetSeconds = Number.isFinite(seconds) ? seconds : 0;
}

export function clockOffset(): number {
  return offsetSeconds;
}

/** Now by the server's clock, in epoch seconds (fractional). */
export function serverNow(): number {
  return Date.now() / 1000 + offsetSeconds;
}
