// The three export files made from one fixed report, read back by programs
// that no one here wrote: Python's csv and json modules, qpdf, poppler's
// pdfinfo, pdffonts and pdftotext, and Info-ZIP's unzip.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { at, entry, manropeRegular, note, project, report, summary } from '../../testing/engine/report-fixture';
import { localExport, takeLocalFile } from './index';
import type { MonthlyReport, ReportEntry } from '../../foundation/records';

vi.mock('./font', () => ({ loadReportFont: () => manropeRegular() }));

const run = (program: string, args: string[], input?: string): string =>
  execFileSync(program, args, { encoding: 'utf8', input, maxBuffer: 64 * 1024 * 1024 });

function fixedReport(): MonthlyReport {
  const descriptions = [
    '=1+1',
    ' @SUM(A1)',
    'Atelier "design" avec le client',
    'Première ligne\nSeconde ligne',
    'Budget 1\u202F234,50\u00A0€ validé',
    'Ligne un\fLigne deux',
  ];
  const entries: ReportEntry[] = Array.from({ length: 25 }, (_, i) => {
    const site = i % 2 === 0;
    const base = {
      projectId: site ? 'p-site' : 'p-app',
      projectName: site ? 'Refonte du site' : 'Application mobile',
      description: descriptions[i] ?? `Tâche ${i + 1}`,
    };
    if (i % 3 === 2) {
      return {
        ...entry(`e${String(i + 1).padStart(2, '0')}`, {
          ...base,
          kind: 'duration',
          workDate: '2025-03-20',
          seconds: 5400,
        }),
        reportSeconds: 5400,
      };
    }
    // Typed on 3 April, worked in March: dated by the work.
    const start = at('2025-03-14T08:30:00Z') - i * 3600;
    return {
      ...entry(`e${String(i + 1).padStart(2, '0')}`, {
        ...base,
        segments: [{ startedAt: start, endedAt: start + 1800 }],
      }),
      reportSeconds: 1800,
    };
  });
  const totalSeconds = entries.reduce((sum, item) => sum + item.reportSeconds, 0);
  const seconds = (id: string) =>
    entries.filter((item) => item.projectId === id).reduce((sum, item) => sum + item.reportSeconds, 0);
  return report({
    totalSeconds,
    entryCount: entries.length,
    members: [],
    projects: [
      { ...project('p-site', 'Refonte du site'), seconds: seconds('p-site') },
      { ...project('p-app', 'Application mobile'), seconds: seconds('p-app') },
    ],
    entries,
    summaries: [summary('s1', { text: 'Résumé de mars : maquettes livrées.' })],
    notes: [note('n1', { text: 'Penser à la recette.' })],
  });
}

let dir: string;
const files: Record<'csv' | 'pdf' | 'zip', string> = { csv: '', pdf: '', zip: '' };
let fixed: MonthlyReport;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvalen-exports-'));
  fixed = fixedReport();
  for (const format of ['csv', 'pdf', 'zip'] as const) {
    const ticket = await localExport(fixed, format);
    const file = takeLocalFile(ticket.url);
    files[format] = join(dir, file.filename);
    writeFileSync(files[format], file.bytes);
  }
});

afterAll(() => rmSync(dir, { recursive: true, force: true }));

const READ_CSV = `
import csv, io, json, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'\\xef\\xbb\\xbf'), 'no byte-order mark'
text = raw[3:].decode('utf-8')
assert not text.endswith('\\n'), 'a line end after the last row'
rows = list(csv.reader(io.StringIO(text, newline=''), delimiter=';'))
# Written again with every field quoted and CRLF row ends, the file must come
# back byte for byte (plus the one line end after the last row).
out = io.StringIO(newline='')
csv.writer(out, delimiter=';', quoting=csv.QUOTE_ALL, lineterminator='\\r\\n').writerows(rows)
assert out.getvalue() == text + '\\r\\n', 'not quoted or not CRLF as csv writes it'
json.dump(rows, sys.stdout)
`;

describe('the CSV read by Python’s csv module', () => {
  it('has the BOM, ";", every field quoted, CRLF rows, nothing after the last row, and guarded formulas', () => {
    const rows = JSON.parse(run('python3', ['-c', READ_CSV, files.csv])) as string[][];
    expect(rows[0]).toEqual([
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
    ]);
    expect(rows).toHaveLength(26);
    expect(rows.every((row) => row.length === 10)).toBe(true);
    expect(rows[1]).toEqual([
      'e01',
      'Alice Martin',
      'Refonte du site',
      "'=1+1",
      '2025-03-14T08:30:00.000Z',
      '1800',
      '00:30:00',
      'Europe/Paris',
      'Résumé de mars : maquettes livrées.',
      'Penser à la recette.',
    ]);
    expect(rows[2].slice(3, 5)).toEqual(["' @SUM(A1)", '2025-03-14T07:30:00.000Z']);
    expect(rows[3].slice(3, 7)).toEqual(['Atelier "design" avec le client', '2025-03-20', '5400', '01:30:00']);
    expect(rows[4][3]).toBe('Première ligne\nSeconde ligne');
    // Notes belong to the member and the project: none for the other project.
    expect(rows[2][9]).toBe('');
  });
});

describe('the PDF read by qpdf and poppler', () => {
  it('passes qpdf’s check', () => {
    expect(run('qpdf', ['--check', files.pdf])).toContain('No syntax or stream encoding errors found');
  });

  it('has three A4 pages and no title, author or subject', () => {
    const info = run('pdfinfo', [files.pdf]);
    expect(info).toMatch(/^Pages:\s+3$/m);
    expect(info).toMatch(/^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
    expect(info).not.toMatch(/^(Title|Author|Subject):/m);
  });

  it('embeds one font, as a subset', () => {
    const [, , ...fonts] = run('pdffonts', [files.pdf]).trim().split('\n');
    expect(fonts).toHaveLength(1);
    const columns = fonts[0].trim().split(/\s+/);
    expect(columns[0]).toMatch(/^[A-Z]{6}\+Manrope-Regular$/);
    // emb, sub, uni
    expect(columns.slice(-5, -2)).toEqual(['yes', 'yes', 'yes']);
  });

  it('holds the content in order, a footer on each page, the em dash and the middle dot', () => {
    const pages = run('pdftotext', ['-enc', 'UTF-8', files.pdf, '-']).split('\f').slice(0, 3);
    expect(pages).toHaveLength(3);
    pages.forEach((page, index) => {
      expect(page.match(/Corvalen · \d\/\d/g)).toEqual([`Corvalen · ${index + 1}/3`]);
    });
    const text = pages.join('\n');
    const order = [
      'corvalen.',
      'Atelier Nord — 2025-03',
      'Europe/Paris · 25 · 20:30:00',
      'Refonte du site : ',
      'Application mobile : ',
      'Refonte du site · 00:30:00\n2025-03-14T08:30:00.000Z · Alice Martin\n',
      '=1+1',
      '2025-03-14T07:30:00.000Z · Alice Martin',
      'Atelier "design" avec le client',
      // Drawn with no-break spaces, which pdftotext gives back as spaces.
      'Budget 1 234,50 € validé',
      'Tâche 25',
      'Résumé de mars : maquettes livrées.',
      '2025-03-12 · Refonte du site',
      'Penser à la recette.',
    ];
    let from = 0;
    for (const part of order) {
      const found = text.indexOf(part, from);
      expect(found, part).toBeGreaterThanOrEqual(from);
      from = found + part.length;
    }
  });

  it('puts each line on its own baseline: 62 points per entry, a form feed starting a line', () => {
    // pdftotext -bbox gives every word with its box; words of one size on
    // one line share their yMin.
    const words = [
      ...run('pdftotext', ['-bbox', files.pdf, '-']).matchAll(
        /<page|<word xMin="[\d.]+" yMin="([\d.]+)"[^>]*>([^<]*)<\/word>/g,
      ),
    ];
    let page = 0;
    const placed = words.flatMap((match) => {
      if (match[0] === '<page') {
        page += 1;
        return [];
      }
      return [{ page, y: Number(match[1]), word: match[2] }];
    });
    const second = placed.filter((word) => word.page === 2 && /^2025-03-\d\d/.test(word.word)).map((word) => word.y);
    expect(second.length).toBeGreaterThan(5);
    for (let i = 1; i < second.length; i += 1) expect(second[i] - second[i - 1]).toBeCloseTo(62, 1);
    const un = placed.find((word) => word.word === 'un')!;
    const deux = placed.find((word) => word.word === 'deux')!;
    expect(deux.page).toBe(un.page);
    expect(deux.y - un.y).toBeCloseTo(18, 1);
  });
});

describe('the zip read by unzip and Python’s json module', () => {
  it('tests clean and holds temps.csv, rapport.pdf and rapport.json in that order', () => {
    expect(run('unzip', ['-t', files.zip])).toContain('No errors detected');
    expect(run('zipinfo', ['-1', files.zip]).trim().split('\n')).toEqual(['temps.csv', 'rapport.pdf', 'rapport.json']);
  });

  it('carries the same CSV and PDF, and the report as JSON indented by two spaces', () => {
    const member = (name: string) => execFileSync('unzip', ['-p', files.zip, name], { maxBuffer: 64 * 1024 * 1024 });
    expect(member('temps.csv').equals(readFileSync(files.csv))).toBe(true);
    expect(member('rapport.pdf').equals(readFileSync(files.pdf))).toBe(true);
    const json = member('rapport.json').toString('utf8');
    expect(json.split('\n')[1]).toBe('  "month": "2025-03",');
    const read = run('python3', ['-c', 'import json, sys; print(json.dumps(json.load(sys.stdin)))'], json);
    expect(JSON.parse(read)).toEqual(fixed);
  });
});
