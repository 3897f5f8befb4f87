import fontkit from '@pdf-lib/fontkit';
import { PDFDocument, PDFHexString } from 'pdf-lib';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { entry, manropeRegular, note, report, span, summary } from '../../testing/engine/report-fixture';
import { buildCsv, csvField } from './csv';
import { formatHms } from './format';
import { loadReportFont } from './font';
import { localExport, takeLocalFile } from './index';
import { encodeByWords } from './pdf';
import { drawableLines, textRuns, wrapLine } from './pdf-text';

vi.mock('./font', () => ({ loadReportFont: vi.fn(() => manropeRegular()) }));

const CRLF = '\r\n';
const HEADER =
  '"entry_id";"member";"project";"description";"date";"duration_seconds";"duration";"timezone";"approved_summaries";"shared_notes"';

describe('formatHms', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [60, '00:01:00'],
    [3661, '01:01:01'],
    [86399, '23:59:59'],
    [90000, '25:00:00'],
    [360000, '100:00:00'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatHms(seconds)).toBe(text);
  });
});

describe('csvField', () => {
  it.each([
    ['plain', '"plain"'],
    ['', '""'],
    [null, '""'],
    [undefined, '""'],
    [3600, '"3600"'],
    ['il a dit "oui"', '"il a dit ""oui"""'],
    ['=1+1', `"'=1+1"`],
    ['+33 6 12', `"'+33 6 12"`],
    ['-5', `"'-5"`],
    ['@SUM(A1)', `"'@SUM(A1)"`],
    [' @x', `"' @x"`],
    ['\u0001\u0002=cmd', `"'\u0001\u0002=cmd"`],
    ['\t texte', `"'\t texte"`],
    ['\nligne', `"'\nligne"`],
    ['\rligne', `"'\rligne"`],
    ['a=b', '"a=b"'],
    ['deux\nlignes', '"deux\nlignes"'],
    ['=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`],
  ])('%j gives %s', (value, field) => {
    expect(csvField(value)).toBe(field);
  });
});

describe('buildCsv', () => {
  it('is the byte-order mark and the header alone for a month without entries', () => {
    expect(buildCsv(report())).toBe(`\uFEFF${HEADER}`);
  });

  it('writes one row per entry with the member’s summaries and the member’s notes on the project', () => {
    const csv = buildCsv(
      report({
        entries: [
          {
            ...entry('d1', { kind: 'duration', workDate: '2025-03-31', description: 'Revue', seconds: 5400 }),
            reportSeconds: 5400,
          },
          {
            ...entry('t1', {
              kind: 'timer',
              projectId: 'p-app',
              projectName: 'Application mobile',
              segments: [
                span('2025-03-14T08:30:00Z', '2025-03-14T09:00:00Z'),
                span('2025-03-15T08:30:00Z', '2025-03-15T09:00:00Z'),
              ],
            }),
            reportSeconds: 3600,
          },
          {
            ...entry('b1', {
              memberId: 'bob',
              memberName: 'Bob',
              kind: 'timer',
              createdAt: Date.parse('2025-03-02T07:00:00Z') / 1000,
            }),
            reportSeconds: 60,
          },
        ],
        summaries: [
          summary('s1', { text: 'Mars =bien' }),
          summary('s2', { text: 'Suite' }),
          summary('s3', { memberId: 'bob', status: 'draft' }),
        ],
        notes: [
          note('n1', { text: 'Site' }),
          note('n2', { projectId: 'p-app', text: 'App' }),
          note('n3', { text: 'Privée', shared: false }),
        ],
      }),
    );
    expect(csv.split(CRLF)).toEqual([
      `\uFEFF${HEADER}`,
      '"d1";"Alice Martin";"Refonte du site";"Revue";"2025-03-31";"5400";"01:30:00";"Europe/Paris";"Mars =bien\nSuite";"Site"',
      // An interval or timer entry is dated by its first segment, not by when it was typed.
      '"t1";"Alice Martin";"Application mobile";"";"2025-03-14T08:30:00.000Z";"3600";"01:00:00";"Europe/Paris";"Mars =bien\nSuite";"App"',
      // Only an entry without segments falls back on its creation time.
      '"b1";"Bob";"Refonte du site";"";"2025-03-02T07:00:00.000Z";"60";"00:01:00";"Europe/Paris";"";""',
    ]);
  });

  it('reads the summaries and notes once per member, whatever the number of rows', () => {
    let reads = 0;
    const counted = <T extends object>(record: T, text: string): T =>
      Object.defineProperty({ ...record }, 'text', {
        enumerable: true,
        get: () => {
          reads += 1;
          return text;
        },
      });
    const entries = Array.from({ length: 500 }, (_, i) => ({ ...entry(`e${i}`), reportSeconds: 60 }));
    const csv = buildCsv(
      report({ entries, summaries: [counted(summary('s'), 'Résumé')], notes: [counted(note('n'), 'Note')] }),
    );
    expect(csv.split(CRLF)).toHaveLength(501);
    expect(csv.endsWith('"Résumé";"Note"')).toBe(true);
    expect(reads).toBe(2);
  });
});

describe('text drawn in the PDF', () => {
  it.each([
    ['narrow and figure spaces stay unbreakable', '1\u202F234\u2007€', ['1\u00A0234\u00A0€']],
    ['thin, hair and ideographic spaces become spaces', 'a\u2009b\u200Ac\u3000d\te', ['a b c d e']],
    ['line and page breaks start new lines', 'a\fb\vc\u2028d\u2029e\u0085f\ng', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['carriage returns are removed', 'a\r\nb\rc', ['a', 'bc']],
    ['other control characters are dropped', 'a\u0000b\u0007c\u001Bd\u007Fe\u009Ff\u200Bg\uFEFFh', ['abcdefgh']],
    ['an empty text is one empty line', '', ['']],
  ])('%s', (_name, text, lines) => {
    expect(drawableLines(text)).toEqual(lines);
  });

  it('leaves no space or control character that the font cannot draw', async () => {
    const font = fontkit.create(Buffer.from(await manropeRegular()));
    const spacesAndControls = Array.from({ length: 0x10000 }, (_, code) => String.fromCharCode(code))
      .filter((character) => /[\s\p{Cc}]/u.test(character))
      .join('');
    expect(spacesAndControls).toContain('\u202F');
    const undrawable = [...drawableLines(`a${spacesAndControls}b`).join('')].filter(
      (character) => !font.hasGlyphForCodePoint(character.codePointAt(0)!),
    );
    expect(undrawable).toEqual([]);
  });
});

describe('wrapLine', () => {
  // Every code point 10 wide, a line 50 wide: five characters.
  const measure = (text: string) => [...text].length * 10;
  it.each([
    ['a line that fits is kept whole, spaces included', 'ab cd', ['ab cd']],
    ['words move to the next line without the spaces between', 'abc de fgh', ['abc', 'de', 'fgh']],
    ['a line never starts with a space', 'abcde    fg', ['abcde', 'fg']],
    ['leading spaces are dropped', '   ab', ['ab']],
    ['a space run wider than the line is dropped at the break', `ab${' '.repeat(9)}cd`, ['ab', 'cd']],
    ['the last line keeps its trailing spaces', 'ab  ', ['ab  ']],
    ['a word wider than the line is cut by characters', 'abcdefghijkl', ['abcde', 'fghij', 'kl']],
    ['a long word after a short one continues its line', 'ab cdefghij', ['ab cd', 'efghi', 'j']],
    ['a no-break space does not end a word', 'ab\u00A0cd\u00A0ef gh', ['ab\u00A0cd', 'ef gh']],
    ['surrogate pairs are never split', '😀😀😀😀😀😀😀', ['😀😀😀😀😀', '😀😀']],
    ['an empty line stays one line', '', ['']],
  ])('%s', (_name, line, lines) => {
    expect(wrapLine(line, 50, measure)).toEqual(lines);
  });

  it('keeps a no-break space with its word when moving it to the next line', () => {
    expect(wrapLine('abc 1\u00A0234', 50, measure)).toEqual(['abc', '1\u00A0234']);
  });
});

describe('glyph codes by word', () => {
  it('equal the codes of the whole line', async () => {
    const embed = async () => {
      const pdf = await PDFDocument.create({ updateMetadata: false });
      pdf.registerFontkit(fontkit);
      return pdf.embedFont(await manropeRegular(), { subset: true, features: { calt: false, kern: false } });
    };
    const whole = await embed();
    const byWords = await embed();
    encodeByWords(byWords, PDFHexString);
    const lines = [
      'Refonte du site · 01:30:00',
      '2025-03-14T08:30:00.000Z · Alice Martin',
      'office affine fluffy ff fi fl ffi ffl -> <- => != == --- ... 1/2 1x2',
      'Maquettes de la page d’accueil, « revue » avec le client : 12\u00A0%',
      'Ärger über Größe; ça, déjà, naïve, œuvre',
      '   deux  espaces   ',
      '😀 emoji and 漢字',
    ];
    for (const line of lines) {
      expect(byWords.encodeText(line).toString(), line).toBe(whole.encodeText(line).toString());
    }
    // The second time a word is met it comes from the cache, with the same codes.
    expect(byWords.encodeText(lines[0]).toString()).toBe(whole.encodeText(lines[0]).toString());
    expect(textRuns(' a  bc ')).toEqual([' ', 'a', '  ', 'bc', ' ']);
  });
});

describe('localExport and takeLocalFile', () => {
  const march = () => report({ entries: [{ ...entry('e1'), reportSeconds: 60 }], entryCount: 1, totalSeconds: 60 });
  const text = (bytes: Uint8Array) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);

  beforeEach(() => {
    vi.mocked(loadReportFont).mockImplementation(() => manropeRegular());
  });

  it('prepares each format under a fresh local address, named after the month', async () => {
    const seen = new Set<string>();
    for (const [format, start] of [
      ['csv', '\uFEFF"entry_id"'],
      ['pdf', '%PDF-'],
      ['zip', 'PK\u0003\u0004'],
    ]) {
      const ticket = await localExport(march(), format);
      expect(ticket.url).toMatch(/^local:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(seen.has(ticket.url)).toBe(false);
      seen.add(ticket.url);
      expect(ticket.filename).toBe(`corvalen-2025-03.${format}`);
      const file = takeLocalFile(ticket.url);
      expect(file.filename).toBe(ticket.filename);
      expect(text(file.bytes.slice(0, start.length + 3)).startsWith(start)).toBe(true);
    }
  });

  it('hands a file out once, and only the latest export’s', async () => {
    const first = await localExport(march(), 'csv');
    const second = await localExport(march(), 'csv');
    const again = 'Préparez à nouveau le téléchargement local.';
    expect(() => takeLocalFile(first.url)).toThrow(again);
    expect(text(takeLocalFile(second.url).bytes)).toBe(buildCsv(march()));
    expect(() => takeLocalFile(second.url)).toThrow(again);
    expect(() => takeLocalFile('local:unknown')).toThrow(again);
  });

  it('refuses an unknown format and keeps the file already prepared', async () => {
    const kept = await localExport(march(), 'csv');
    for (const format of ['xlsx', 'CSV', '', 'constructor', '__proto__', 'toString']) {
      await expect(localExport(march(), format)).rejects.toThrow('Format d’export inconnu.');
    }
    expect(takeLocalFile(kept.url).filename).toBe('corvalen-2025-03.csv');
  });

  it('keeps the previous file when the font cannot be loaded', async () => {
    const kept = await localExport(march(), 'csv');
    vi.mocked(loadReportFont).mockRejectedValue(new Error('font unavailable'));
    await expect(localExport(march(), 'pdf')).rejects.toThrow('font unavailable');
    await expect(localExport(march(), 'zip')).rejects.toThrow('font unavailable');
    expect(takeLocalFile(kept.url).filename).toBe('corvalen-2025-03.csv');
  });
});
