// The engine's one public entry. Screens, the app root and the tests outside
// this folder import the engine from here only.
import { invoke, onSessionChanged, type LocalEngine } from '../foundation/bridge';
import { randomUuid } from '../foundation/uuid';
import { createEngine, type Engine } from './engine';
import type { ExportTicket, MonthlyReport, PreparedFile } from '../foundation/records';

export { createEngine, type Engine } from './engine';
export type { EngineContext } from './context';
export type { ExportTicket, PreparedFile } from '../foundation/records';
export type { FlushOutcome, FlushResult, LocalDocument, LocalEnvelope, PendingMutation } from './types';

// The exports module pulls in the PDF and zip writers' loaders: it stays a
// separate chunk, loaded by the first export, never by the engine itself.

/** Makes a file of `report` in `format` ("csv", "pdf" or "zip") and keeps it for the download step. */
export const localExport = async (report: MonthlyReport, format: string): Promise<ExportTicket> =>
  (await import('./exports')).localExport(report, format);

/** Hands out the file prepared under `address`, once. */
export const takeLocalFile = async (address: string): Promise<PreparedFile> =>
  (await import('./exports')).takeLocalFile(address);

/** The engine of one page: what the API client asks of it, and every other operation. */
export type PageEngine = Engine & LocalEngine;

function createPageEngine(): PageEngine {
  const engine = createEngine({
    invoke: (command, args) => invoke(command, args),
    now: () => Date.now(),
    uuid: () => randomUuid(),
    localTimeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
  });
  // A running upload pass stops sending once another session is in force.
  void onSessionChanged(() => engine.sessionChanged());
  return { ...engine, takeLocalFile };
}

let page: PageEngine | null = null;

/**
 * The page's engine: one instance per window, on the desktop shell's commands
 * and the computer's clock, made on first use. The app root installs it into
 * the API client and the screens call its other operations here, so that they
 * all share its mode and its last document.
 */
export function pageEngine(): PageEngine {
  page ??= createPageEngine();
  return page;
}
