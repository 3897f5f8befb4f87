// The requests of the reports page.
import { apiCall, download } from '../../foundation/api';
import { getLanguage } from '../../foundation/i18n';
import type { ExportTicket, MonthlyReport } from '../../foundation/records';

export type ExportFormat = 'csv' | 'pdf' | 'zip';

/** The report of `month`; an empty selection is the whole team (or, below an administrator, the member's own). */
export async function loadReport(month: string, memberIds: string[]): Promise<MonthlyReport> {
  const query = new URLSearchParams({ month });
  if (memberIds.length > 0) query.set('memberIds', memberIds.join(','));
  return (await apiCall(`/reports/monthly?${query}`)) as MonthlyReport;
}

/**
 * Asks for the export, then saves it: a "local:" ticket from the computer's
 * memory, any other from the server, under the name the ticket suggests.
 */
export async function exportReport(month: string, format: ExportFormat, memberIds: string[]): Promise<void> {
  const body: Record<string, unknown> = { month, format, language: getLanguage() };
  if (memberIds.length > 0) body.memberIds = memberIds;
  const ticket = (await apiCall('/exports', 'POST', body)) as ExportTicket;
  await download(ticket.url, ticket.filename);
}
