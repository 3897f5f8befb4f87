// The engine's one public entry. Screens, the app root and the tests outside
// this folder import the engine from here only.
import { invoke, onSessionChanged, type LocalEngine } from '../foundation/bridge';
import { randomUuid } from '../foundation/uuid';
import { createEngine, type Engine } from './engine';
import { takeLocalFile } from './exports';

export { createEngine, type Engine } from './engine';
export type { EngineContext } from './context';
export { localExport, takeLocalFile, type ExportTicket, type PreparedFile } from './exports';
export type { FlushOutcome, FlushResult, LocalDocument, LocalEnvelope, PendingMutation } from './types';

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
