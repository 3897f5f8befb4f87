// Placeholder for the local exports module: it keeps the two exports that
// the rest of the page loads lazily, until the real module takes its place.
import { translate } from '../foundation/i18n';

export interface PreparedFile {
  bytes: Uint8Array;
  filename: string;
}

export interface ExportTicket {
  url: string;
  filename: string;
}

export function localExport(report: unknown, format: 'csv' | 'pdf' | 'zip'): Promise<ExportTicket> {
  void report;
  void format;
  return Promise.reject(new Error('Les exports locaux ne sont pas encore disponibles.'));
}

/** Nothing is ever prepared here, so every address is unknown. */
export function takeLocalFile(address: string): PreparedFile {
  void address;
  throw new Error(translate('Préparez à nouveau le téléchargement local.'));
}
