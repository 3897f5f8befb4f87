// The local engine as the page loads it: one instance per window, on the
// desktop shell's commands and the computer's clock. The bridge loads this
// module once and calls these exports.
import { invoke, onSessionChanged } from '../foundation/bridge';
import { randomUuid } from '../foundation/uuid';
import { createEngine } from './engine';
import type { ApiRequest, FlushResult, SyncStatus } from './types';

export type { FlushOutcome, FlushResult } from './types';

const engine = createEngine({
  invoke: (command, args) => invoke(command, args),
  now: () => Date.now(),
  uuid: () => randomUuid(),
  localTimeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
});

// A running upload pass stops sending once another session is in force.
void onSessionChanged(() => engine.sessionChanged());

export function setMode(local: boolean): void {
  engine.setMode(local);
}

export function syncStatus(): SyncStatus {
  return engine.syncStatus();
}

export function nativeRequest(
  apiFetch: ApiRequest,
  path: string,
  method: string = 'GET',
  body?: unknown,
  idempotencyKey?: string | null,
): Promise<unknown> {
  return engine.nativeRequest(apiFetch, path, method, body, idempotencyKey);
}

/** One upload pass (or the one already running); tells how it ended. */
export function flush(apiFetch: ApiRequest): Promise<FlushResult> {
  return engine.flush(apiFetch);
}

export function importPersonal(apiFetch: ApiRequest, mapping: Record<string, string>): Promise<number> {
  return engine.importPersonal(apiFetch, mapping);
}

export function startPersonal(name?: string): Promise<void> {
  return engine.startPersonal(name);
}

export function leavePersonal(): Promise<void> {
  return engine.leavePersonal();
}

export function pendingBackup(): Promise<string> {
  return engine.pendingBackup();
}

export function archiveConflict(): Promise<void> {
  return engine.archiveConflict();
}
