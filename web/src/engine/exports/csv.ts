// The monthly report as CSV for spreadsheets: UTF-8 with a byte-order mark
// (so that spreadsheets pick the encoding), ";" between fields, every field
// quoted, CRLF between rows and none after the last.
import { entryDate, formatHms } from './format';
import type { MonthlyReport } from '../../foundation/records';

const HEADER = [
  'entry_id',
  'member',
  'project',
  'description',
  'date',
  'duration_seconds',
  'duration',
  'timezone',
  'approved_summaries',
  'shared_notes',
];

// A field that a spreadsheet would read as a formula once opened: after any
// leading white space or control characters, "=", "+", "-" or "@"; or a
// field starting with a tab or a line break.
// Control characters are exactly what this pattern is about.
// eslint-disable-next-line no-control-regex
const FORMULA = /^[\s\u0000-\u001f]*[=+\-@]|^[\t\r\n]/;

/** One value as one quoted CSV field. */
export function csvField(value: unknown): string {
  let text = value === null || value === undefined ? '' : String(value);
  if (FORMULA.test(text)) text = `'${text}`;
  return `"${text.replaceAll('"', '""')}"`;
}

const EMPTY_FIELD = csvField('');

/** The texts grouped by key, each group joined by line feeds and made a field once. */
function fieldsByKey<T>(items: T[], keep: (item: T) => boolean, key: (item: T) => string, text: (item: T) => string) {
  const groups = new Map<string, string[]>();
  for (const item of items) {
    if (!keep(item)) continue;
    const list = groups.get(key(item));
    if (list) list.push(text(item));
    else groups.set(key(item), [text(item)]);
  }
  const fields = new Map<string, string>();
  for (const [name, texts] of groups) fields.set(name, csvField(texts.join('\n')));
  return (name: string) => fields.get(name) ?? EMPTY_FIELD;
}

function memberProject(memberId: string, projectId: string): string {
  return JSON.stringify([memberId, projectId]);
}

export function buildCsv(report: MonthlyReport): string {
  // The summaries of a member and the notes of a member on a project repeat
  // on each of their rows: gather them once, not once per row.
  const summaries = fieldsByKey(
    report.summaries,
    (summary) => summary.status === 'approved',
    (summary) => summary.memberId,
    (summary) => summary.text,
  );
  const notes = fieldsByKey(
    report.notes,
    (note) => note.shared === true,
    (note) => memberProject(note.memberId, note.projectId),
    (note) => note.text,
  );
  const timezone = csvField(report.timezone);

  const rows = [HEADER.map(csvField).join(';')];
  for (const entry of report.entries) {
    rows.push(
      [
        csvField(entry.id),
        csvField(entry.memberName),
        csvField(entry.projectName),
        csvField(entry.description),
        csvField(entryDate(entry)),
        csvField(entry.reportSeconds),
        csvField(formatHms(entry.reportSeconds)),
        timezone,
        summaries(entry.memberId),
        notes(memberProject(entry.memberId, entry.projectId)),
      ].join(';'),
    );
  }
  return `\uFEFF${rows.join('\r\n')}`;
}
