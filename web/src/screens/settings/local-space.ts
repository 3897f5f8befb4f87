// The local engine's operations that the local-space panels use. The engine
// loads on first use, as it does for the API client, so the settings page
// does not carry it in its own script.
import { apiFetch } from '../../foundation/api';
import { invoke } from '../../foundation/bridge';
import { translate } from '../../foundation/i18n';
import type { FlushResult, LocalEnvelope } from '../../engine';

const engine = () => import('../../engine').then((module) => module.pageEngine());

/** The name of the local copy offered in the save dialog. */
export const LOCAL_COPY_NAME = 'corvalen-copie-locale.json';

/** Opens the personal space in this window (the native side then makes every window boot again). */
export async function startPersonal(): Promise<void> {
  await (await engine()).startPersonal();
}

/** Back to the team space; the personal store stays on disk. */
export async function leavePersonal(): Promise<void> {
  await (await engine()).leavePersonal();
}

// A pass that stopped at its limit of uploads while still sending is run
// again, so that one "Synchroniser" empties the queue; this bound only keeps
// a stuck queue from holding the button forever.
const MAX_PASSES = 20;

/**
 * Uploads the team queue now. Resolves when the server holds every queued
 * change; rejects with what stopped it otherwise: the server out of reach or
 * failing (its message), a refusal (the stored conflict's text), another
 * account signed in meanwhile.
 */
export async function synchronise(): Promise<FlushResult> {
  const local = await engine();
  let result = await local.flush(apiFetch);
  for (let pass = 1; pass < MAX_PASSES && result.outcome === 'remaining' && result.uploaded > 0; pass += 1) {
    result = await local.flush(apiFetch);
  }
  switch (result.outcome) {
    case 'done':
    case 'no-document':
    case 'local':
      return result;
    case 'offline':
    case 'unavailable':
      throw new Error(result.message !== '' ? result.message : translate('Le serveur est indisponible.'));
    case 'conflict':
      throw new Error(result.conflict);
    case 'account-changed':
    case 'remaining':
      // Not everything went: say how much still waits rather than claim it was checked.
      throw new Error(translate('{0} temps en attente d’envoi.', result.pending));
  }
}

/** Saves the current space's stored document through the native save dialog (a cancel is no failure). */
export async function exportLocalCopy(): Promise<void> {
  const text = await (await engine()).pendingBackup();
  const bytes = new TextEncoder().encode(text);
  await invoke('save_local_file', { filename: LOCAL_COPY_NAME, bytes: Array.from(bytes) });
}

/** Sets the conflicting queue aside and takes the server's state again. */
export async function archiveConflict(): Promise<void> {
  await (await engine()).archiveConflict();
}

/** The personal store as the native side holds it; its `data` is null when no space exists. */
export function readPersonalStore(): Promise<LocalEnvelope> {
  return invoke<LocalEnvelope>('offline_read', { personal: true });
}

/** Copies the finished personal entries of the mapped projects to the team account; answers how many it holds. */
export async function transferPersonal(mapping: Record<string, string>): Promise<number> {
  return (await engine()).importPersonal(apiFetch, mapping);
}
