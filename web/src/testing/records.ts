// Records for tests: every field set to a plain value, so that a test names
// only the fields it is about.
import type { Member, Session, TimeEntry } from '../foundation/records';

export function member(id: string, name: string, role = 'contributor', enabled = true): Member {
  return { id, name, email: `${id}@example.test`, role, enabled, createdAt: 0 };
}

/** A session of `who` in "Atelier Nord" (Europe/Paris), with `fields` over it. */
export function sessionOf(who: Member, fields: Partial<Session> = {}): Session {
  return {
    member: who,
    workspace: { id: 'w1', name: 'Atelier Nord', timezone: 'Europe/Paris' },
    csrf: '',
    serverNow: 0,
    ...fields,
  };
}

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
