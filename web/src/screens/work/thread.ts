// The month filter and the small readings of the work page, as plain functions.
import { serverNow } from '../../foundation/clock';
import { dateInTimeZone, displayTimeZone } from '../../foundation/dates';
import type { AiProvider, Note, Project, Summary } from '../../foundation/records';

/** Notes dated in the month ("YYYY-MM"), in the list's order. */
export function notesOfMonth(notes: readonly Note[], month: string): Note[] {
  return notes.filter((note) => note.workDate.startsWith(`${month}-`));
}

/** Summaries written for the month, in the list's order. */
export function summariesOfMonth(summaries: readonly Summary[], month: string): Summary[] {
  return summaries.filter((summary) => summary.month === month);
}

export function activeProjects(projects: readonly Project[]): Project[] {
  return projects.filter((project) => !project.archived);
}

export function enabledProviders(providers: readonly AiProvider[]): AiProvider[] {
  return providers.filter((provider) => provider.enabled);
}

/** YYYY-MM-DD as DD/MM/YYYY, the same in every language. */
export function noteDate(workDate: string): string {
  return workDate.split('-').reverse().join('/');
}

/**
 * Today in the workspace's zone by the server's clock as the application
 * root keeps it ticking: the session's `serverNow` is only the time of the
 * last answer, a day behind once midnight has passed without a reload. A zone
 * that this browser does not know falls back to the one the interface shows
 * dates in, rather than break the form.
 */
export function workspaceToday(zone: string, now: number = serverNow()): string {
  return dateInTimeZone(now, displayTimeZone(zone));
}
