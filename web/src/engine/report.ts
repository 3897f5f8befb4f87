// SEAM — the monthly report made on the computer belongs to the local
// exports, which are built separately. Until then the engine has no local
// answer for GET /reports/monthly and says that this view needs the server.
// The real `buildMonthlyReport(document, month, now)` replaces this function
// with the same signature; `monthlyReportView` in views.ts is its only caller.
import { translate } from '../foundation/i18n';
import type { LocalDocument } from './types';

export function buildMonthlyReport(document: LocalDocument, month: string, now: number): unknown {
  void document;
  void month;
  void now;
  throw new Error(translate('Cette vue nécessite le serveur. Vos temps locaux sont conservés.'));
}
