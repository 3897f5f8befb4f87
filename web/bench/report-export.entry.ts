// What the report benchmark runs inside a page: a document of many finished
// entries made into the monthly report, then into its PDF and its CSV,
// through the same functions the page uses. Built as one script by
// bench/report_export.mjs (no network: the font comes from the page).
import { buildMonthlyReport } from '../src/engine/report';
import { localExport, takeLocalFile } from '../src/engine/exports';
import type { TimeEntry } from '../src/foundation/records';
import type { LocalDocument } from '../src/engine/types';

const MEMBER = '0f5c2d3e-0000-4000-8000-0000000000a1';
const MONTH_START = Date.UTC(2025, 2, 1) / 1000;

const WORDS = (
  'maquettes revue client accueil recette intégration correctifs réunion équipe planning sprint tests ' +
  'documentation déploiement serveur interface mobile tableau export rapport facture budget support ' +
  'analyse besoins atelier design contenu traduction migration données sauvegarde sécurité performance'
).split(' ');
const PROJECTS = [
  'Refonte du site',
  'Application mobile',
  'Support client',
  'Intranet',
  'Données 2025',
  'Formation',
  'Audit sécurité',
  'Interne',
];

/** A deterministic stream of numbers in [0, 1). */
function sequence(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

export function makeDocument(count: number): LocalDocument {
  const next = sequence(7);
  const entries: TimeEntry[] = Array.from({ length: count }, (_, i) => {
    const project = Math.floor(next() * PROJECTS.length);
    const words = Array.from({ length: 4 + Math.floor(next() * 24) }, () => WORDS[Math.floor(next() * WORDS.length)]);
    const start = MONTH_START + 3600 + Math.floor(next() * 29 * 86400);
    const length = 900 + Math.floor(next() * 4) * 900;
    const duration = i % 4 === 0;
    return {
      id: `7c9e6679-7425-40de-944b-${String(i).padStart(12, '0')}`,
      memberId: MEMBER,
      memberName: 'Alice Martin',
      projectId: `p-${project}`,
      projectName: PROJECTS[project],
      projectColor: '#087f75',
      taskId: null,
      taskName: null,
      kind: duration ? 'duration' : 'timer',
      state: 'finished',
      description: `${words.join(' ')} (${i})`,
      workDate: duration ? `2025-03-${String(1 + (i % 28)).padStart(2, '0')}` : null,
      seconds: length,
      version: 1,
      createdAt: start,
      updatedAt: start + length,
      segments: duration ? [] : [{ startedAt: start, endedAt: start + length }],
    };
  });
  return {
    schema: 1,
    session: {
      member: {
        id: MEMBER,
        name: 'Alice Martin',
        email: 'alice@example.test',
        role: 'admin',
        enabled: true,
        createdAt: 0,
      },
      workspace: { id: 'w', name: 'Atelier Nord', timezone: 'Europe/Paris' },
      csrf: '',
      serverNow: 0,
    },
    projects: PROJECTS.map((name, index) => ({
      id: `p-${index}`,
      name,
      description: '',
      color: '#087f75',
      archived: false,
      version: 1,
      memberIds: [MEMBER],
      tasks: [],
    })),
    entries,
    notes: [],
    summaries: [],
    pending: [],
    offset: 0,
    lastOnline: 0,
    conflict: '',
    archives: [],
  };
}

export interface Timing {
  ms: number;
  bytes: number;
}

/** The report of March and one export of it, timed together. */
export async function reportAndExport(document: LocalDocument, format: 'pdf' | 'csv'): Promise<Timing> {
  const started = performance.now();
  const report = buildMonthlyReport(document, '2025-03', MONTH_START + 40 * 86400);
  const ticket = await localExport(report, format);
  const file = takeLocalFile(ticket.url);
  const ms = performance.now() - started;
  if (report.entryCount !== document.entries.length) throw new Error('entries left out of the report');
  return { ms, bytes: file.bytes.length };
}
