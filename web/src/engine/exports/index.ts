// The local exports: a monthly report made into a CSV, a PDF or a zip of
// both with the report as JSON, kept in this window's memory under a
// "local:" address until the download step takes it.
//
// This module is loaded only when the first local export is asked for; the
// PDF writer and the zip writer are loaded only by the formats that need
// them, so a CSV export loads neither.
import { translate } from '../../foundation/i18n';
import { randomUuid } from '../../foundation/uuid';
import { buildCsv } from './csv';
import { buildPdf } from './pdf';
import type { ExportTicket, MonthlyReport, PreparedFile } from '../../foundation/records';

export type { ExportTicket, PreparedFile } from '../../foundation/records';

const encoder = new TextEncoder();

const FORMATS: Record<string, (report: MonthlyReport) => Promise<Uint8Array>> = {
  csv: async (report) => encoder.encode(buildCsv(report)),
  pdf: buildPdf,
  zip: async (report) => {
    const [{ zipSync, strToU8 }, pdf] = await Promise.all([import('fflate'), buildPdf(report)]);
    // Members in this order: the table, the printable report, the data.
    return zipSync({
      'temps.csv': encoder.encode(buildCsv(report)),
      'rapport.pdf': pdf,
      'rapport.json': strToU8(JSON.stringify(report, null, 2)),
    });
  },
};

/** At most one file: each export replaces the previous one. Never written to disk. */
const preparedFiles = new Map<string, PreparedFile>();

export async function localExport(report: MonthlyReport, format: string): Promise<ExportTicket> {
  const make = Object.hasOwn(FORMATS, format) ? FORMATS[format] : undefined;
  if (!make) throw new Error(translate('Format d’export inconnu.'));
  const bytes = await make(report);
  const ticket: ExportTicket = { url: `local:${randomUuid()}`, filename: `corvalen-${report.month}.${format}` };
  // Emptied only now: a failed export leaves the previous file to take.
  preparedFiles.clear();
  preparedFiles.set(ticket.url, { bytes, filename: ticket.filename });
  return ticket;
}

/** Hands out the file prepared under `address`, once. */
export function takeLocalFile(address: string): PreparedFile {
  const file = preparedFiles.get(address);
  preparedFiles.delete(address);
  if (!file) throw new Error(translate('Préparez à nouveau le téléchargement local.'));
  return file;
}
