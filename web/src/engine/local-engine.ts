// Placeholder for the local engine: it keeps the exports and signatures that
// the loader and its forwarders rely on, so the page works (requests go
// straight to the server) until the real engine takes this file's place.
import type { ApiRequest, SyncStatus } from '../foundation/bridge';

let personalMode = false;

function unavailable(): Promise<never> {
  return Promise.reject(new Error('Le moteur local n’est pas encore disponible.'));
}

export function setMode(local: boolean): void {
  personalMode = local;
}

export function syncStatus(): SyncStatus {
  return { local: personalMode, offline: false, pending: 0, conflict: '' };
}

export function nativeRequest(
  apiFetch: ApiRequest,
  path: string,
  method: string = 'GET',
  body?: unknown,
  idempotencyKey?: string | null,
): Promise<unknown> {
  if (personalMode) return unavailable();
  return apiFetch(path, method, body, idempotencyKey);
}

export function flush(apiFetch: ApiRequest): Promise<void> {
  void apiFetch;
  return Promise.resolve();
}

export function importPersonal(apiFetch: ApiRequest, mapping: Record<string, string>): Promise<number> {
  void apiFetch;
  void mapping;
  return unavailable();
}

export function startPersonal(name?: string): Promise<void> {
  void name;
  return unavailable();
}

export function leavePersonal(): Promise<void> {
  return unavailable();
}

export function pendingBackup(): Promise<string> {
  return unavailable();
}

export function archiveConflict(): Promise<void> {
  return unavailable();
}
