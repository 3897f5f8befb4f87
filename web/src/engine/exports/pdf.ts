// The monthly report as an A4 PDF: a title block, the projects, the entries
// (three lines each), the approved summaries and the shared notes, in the
// regular face of Manrope, with "Corvalen · n/N" at the foot of each page.
//
// pdf-lib asks its font engine to shape every text it measures or draws.
// Most of that cost is Manrope's contextual alternates, and pdf-lib places
// glyphs by their advance widths alone, so the font is embedded without the
// `calt` and `kern` features: positions, wrapping and extracted text stay
// the same. Widths and glyph codes are cached by word for the whole
// document: entries repeat the same words, project names and durations
// thousands of times, and a line's glyphs are its words' glyphs put end to
// end (no feature left on joins glyphs across a space).
import { translate } from '../../foundation/i18n';
import { entryDate, formatHms } from './format';
import { loadReportFont } from './font';
import { drawableLine, drawableLines, textRuns, wrapLine } from './pdf-text';
import type { MonthlyReport } from '../../foundation/records';
import type { PDFDocument, PDFFont, PDFHexString, PDFPage } from 'pdf-lib';

const A4: [number, number] = [595.28, 841.89];
const LEFT = 45;
const TOP = 780;
const BOTTOM = 60;
const WRAP_WIDTH = 500;
const FOOTER_Y = 30;
const FOOTER_SIZE = 8;
// pdffonts and other readers tell a subset from a whole font by a six-letter
// tag before the name; one font per document, so one fixed tag is enough.
const FONT_NAME = 'CRVLNR+Manrope-Regular';

type Colour = ReturnType<typeof import('pdf-lib').rgb>;

/**
 * Makes the font encode a text word by word, each distinct word once. The
 * subset still learns every glyph used: each new word goes through the
 * font's own encoder.
 */
export function encodeByWords(font: PDFFont, hexString: typeof PDFHexString): void {
  const encodeWhole = font.encodeText.bind(font);
  const codes = new Map<string, string>();
  font.encodeText = (text: string) => {
    let hex = '';
    for (const run of textRuns(text)) {
      let code = codes.get(run);
      if (code === undefined) {
        // "<hex>" as the writer would put it in the page.
        code = encodeWhole(run).toString().slice(1, -1);
        codes.set(run, code);
      }
      hex += code;
    }
    return hexString.of(hex);
  };
}

class PageWriter {
  private page: PDFPage;
  private y = TOP;
  private readonly widths = new Map<number, Map<string, number>>();

  constructor(
    private readonly pdf: PDFDocument,
    private readonly font: PDFFont,
    private readonly colour: Colour,
  ) {
    this.page = pdf.addPage(A4);
  }

  private measure(text: string, size: number): number {
    let sized = this.widths.get(size);
    if (!sized) {
      sized = new Map();
      this.widths.set(size, sized);
    }
    let width = sized.get(text);
    if (width === undefined) {
      width = this.font.widthOfTextAtSize(text, size);
      sized.set(text, width);
    }
    return width;
  }

  /** Moves the cursor down; the next line drawn makes a new page when needed. */
  gap(points: number): void {
    this.y -= points;
  }

  /** One line of drawable text, on a new page when the cursor is below the margin. */
  private line(text: string, size: number): void {
    if (this.y < BOTTOM) {
      this.page = this.pdf.addPage(A4);
      this.y = TOP;
    }
    if (text !== '') this.page.drawText(text, { x: LEFT, y: this.y, size, font: this.font, color: this.colour });
    this.y -= size + 8;
  }

  drawLine(text: string, size = 10): void {
    this.line(drawableLine(text), size);
  }

  drawWrapped(text: string, size = 10): void {
    const measure = (part: string) => this.measure(part, size);
    for (const piece of drawableLines(text)) {
      for (const line of wrapLine(piece, WRAP_WIDTH, measure)) this.line(line, size);
    }
  }
}

export async function buildPdf(report: MonthlyReport): Promise<Uint8Array> {
  const [{ PDFDocument, PDFHexString, rgb }, fontkit, fontBytes] = await Promise.all([
    import('pdf-lib'),
    import('@pdf-lib/fontkit').then((module) => module.default),
    loadReportFont(),
  ]);
  // No metadata at all: no title, author or subject, no producer or dates.
  const pdf = await PDFDocument.create({ updateMetadata: false });
  pdf.registerFontkit(fontkit);
  const font = await pdf.embedFont(fontBytes, {
    subset: true,
    customName: FONT_NAME,
    features: { calt: false, kern: false },
  });
  encodeByWords(font, PDFHexString);
  const writer = new PageWriter(pdf, font, rgb(0.08, 0.18, 0.17));

  writer.drawLine('corvalen.', 24);
  writer.drawLine(`${report.workspaceName} — ${report.month}`, 16);
  writer.drawLine(`${report.timezone} · ${report.entryCount} · ${formatHms(report.totalSeconds)}`, 11);
  writer.gap(16);
  for (const project of report.projects) writer.drawWrapped(`${project.name} : ${formatHms(project.seconds)}`, 10);
  writer.gap(15);
  for (const entry of report.entries) {
    writer.drawWrapped(`${entry.projectName} · ${formatHms(entry.reportSeconds)}`, 11);
    writer.drawWrapped(`${entryDate(entry)} · ${entry.memberName}`, 9);
    writer.drawWrapped(entry.description === '' || entry.description == null ? '—' : entry.description, 10);
    writer.gap(8);
  }
  for (const summary of report.summaries) {
    writer.gap(12);
    writer.drawWrapped(summary.text, 10);
  }
  for (const note of report.notes) {
    writer.gap(8);
    writer.drawWrapped(`${note.workDate} · ${note.projectName}`, 10);
    writer.drawWrapped(note.text, 10);
  }

  const pages = pdf.getPages();
  const footerColour = rgb(0.4, 0.45, 0.42);
  pages.forEach((page, index) => {
    page.drawText(drawableLine(translate('Corvalen · {0}/{1}', index + 1, pages.length)), {
      x: LEFT,
      y: FOOTER_Y,
      size: FOOTER_SIZE,
      font,
      color: footerColour,
    });
  });
  return pdf.save();
}
