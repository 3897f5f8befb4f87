// A year of personal work for the transfer benchmarks: a personal document
// of finished entries in one project, newest first, an hour apart and all in
// the past, with the kinds mixed (durations, intervals and timers).
import type { TimeEntry } from '../src/foundation/records';
import type { LocalDocument } from '../src/engine/types';

export const PERSONAL_PROJECT = '3b1f7a2c-0000-4000-8000-0000000000b1';
const MEMBER = '3b1f7a2c-0000-4000-8000-0000000000a1';
const HOUR = 3600;

const DESCRIPTIONS = [
  'Relevés du chantier et métrés des cloisons du deuxième étage',
  'Plans d’exécution, reprise des cotes après la visite',
  'Réunion de coordination avec le bureau d’études',
  'Devis des menuiseries extérieures, comparaison des offres',
];

function entry(n: number, now: number): TimeEntry {
  const kind = ['duration', 'interval', 'timer'][n % 3];
  const startedAt = now - (n + 2) * HOUR;
  const timed = kind !== 'duration';
  return {
    id: `3b1f7a2c-0000-4000-8000-${String(n).padStart(12, '0')}`,
    memberId: MEMBER,
    memberName: 'Jeanne Roux',
    projectId: PERSONAL_PROJECT,
    projectName: 'Chantier',
    projectColor: '#087f75',
    taskId: null,
    taskName: null,
    kind,
    state: 'finished',
    description: `${DESCRIPTIONS[n % DESCRIPTIONS.length]} (${n})`,
    workDate: timed ? null : new Date(startedAt * 1000).toISOString().slice(0, 10),
    seconds: 2700,
    version: 1,
    createdAt: startedAt,
    updatedAt: startedAt + 2700,
    segments: timed ? [{ startedAt, endedAt: startedAt + 2700 }] : [],
  };
}

/** The personal document of `count` finished entries, the newest ending two hours before `now` (epoch seconds). */
export function personalDocument(count: number, now: number): LocalDocument {
  return {
    schema: 1,
    session: {
      member: {
        id: MEMBER,
        name: 'Jeanne Roux',
        email: 'moi@espace-local.invalid',
        role: 'admin',
        enabled: true,
        createdAt: now - 400 * 86_400,
      },
      workspace: { id: '3b1f7a2c-0000-4000-8000-000000000001', name: 'Mon espace local', timezone: 'Europe/Paris' },
      csrf: '',
      serverNow: now,
    },
    projects: [
      {
        id: PERSONAL_PROJECT,
        name: 'Chantier',
        description: '',
        color: '#087f75',
        archived: false,
        version: 1,
        memberIds: [MEMBER],
        tasks: [],
      },
    ],
    entries: Array.from({ length: count }, (_, n) => entry(n, now)),
    notes: [],
    summaries: [],
    pending: [],
    offset: 0,
    lastOnline: now,
    conflict: '',
    archives: [],
  };
}
