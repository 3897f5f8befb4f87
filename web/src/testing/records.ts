// Records for tests: every field of a time entry set to a plain value, so
// that a test names only the fields it is about.
import type { TimeEntry } from '../foundation/records';

/** A finished interval entry of Alice Martin's on "Refonte du site", with `fields` over it. */
export function timeEntry(fields: Partial<TimeEntry> = {}): TimeEntry {
  return {
    id: 'e1',
    memberId: 'm1',
    memberName: 'Alice Martin',
    projectId: 'p1',
    projectName: 'Refonte du site',
    projectColor: '#087f75',
    taskId: null,
    taskName: null,
    kind: 'interval',
    state: 'finished',
    description: '',
    workDate: null,
    seconds: 0,
    version: 1,
    createdAt: 0,
    updatedAt: 0,
    segments: [],
    ...fields,
  };
}
