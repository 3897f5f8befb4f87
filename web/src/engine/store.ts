// The local document and the store protocol. The native side keeps each
// store as one revision-numbered file; the engine reads the whole document,
// changes it and writes it back naming the revision it read. A write based on
// a stale revision is refused ("LOCAL_CONFLICT") and computed again on a fresh
// read, which is what keeps the two windows from overwriting each other.
import { translate } from '../foundation/i18n';
import { findActiveEntry } from './timer';
import { deepCopy, failureText, LocalStoreError, StoreContention, type EngineCore } from './context';
import type { SyncStatus } from '../foundation/records';
import type { LocalDocument, LocalEnvelope } from './types';

export const MAX_WRITE_ATTEMPTS = 12;
/** The longest wait before an attempt after a lost race, in ms. */
const BACKOFF_LIMIT_MS = 64;

/**
 * Waits before another attempt of a write that lost its race. Both windows
 * reload together after every change, each copying several answers into the
 * same store: without a wait of their own length, writers that collided once
 * read and write again in step and collide again.
 */
async function backoff(core: EngineCore, attempt: number): Promise<void> {
  const limit = Math.min(2 ** attempt, BACKOFF_LIMIT_MS);
  // A fresh UUID is the engine's one source of randomness.
  const share = Number.parseInt(core.ctx.uuid().replace(/-/g, '').slice(0, 8), 16) / 0x1_0000_0000;
  await core.ctx.pause?.(Math.floor(share * (limit + 1)));
}

/** The domain is reserved, so the placeholder address can never reach anyone. */
export const PERSONAL_EMAIL = 'moi@espace-local.invalid';

function storeFailure(error: unknown): LocalStoreError {
  return new LocalStoreError(failureText(error), { cause: error });
}

export function isStaleRevision(error: unknown): boolean {
  return failureText(error).includes('LOCAL_CONFLICT');
}

export function createLocalDocument(core: EngineCore, name: string, now: number): LocalDocument {
  const trimmed = String(name ?? '').trim();
  return {
    schema: 1,
    session: {
      member: {
        id: core.ctx.uuid(),
        name: trimmed === '' ? translate('Moi') : trimmed,
        email: PERSONAL_EMAIL,
        role: 'admin',
        enabled: true,
        createdAt: now,
      },
      workspace: { id: core.ctx.uuid(), name: translate('Mon espace local'), timezone: core.ctx.localTimeZone() },
      csrf: '',
      serverNow: now,
    },
    projects: [],
    entries: [],
    notes: [],
    summaries: [],
    pending: [],
    offset: 0,
    lastOnline: now,
    conflict: '',
    archives: [],
  };
}

export function setMode(core: EngineCore, local: boolean): void {
  core.state.personalMode = local;
  core.state.offline = false;
  core.state.lastDocument = null;
}

export function syncStatus(core: EngineCore): SyncStatus {
  const { personalMode, offline, lastDocument } = core.state;
  return {
    local: personalMode,
    offline,
    pending: Array.isArray(lastDocument?.pending) ? lastDocument.pending.length : 0,
    conflict: typeof lastDocument?.conflict === 'string' ? lastDocument.conflict : '',
  };
}

export async function readStore(core: EngineCore, personal: boolean = core.state.personalMode): Promise<LocalEnvelope> {
  try {
    return (await core.ctx.invoke('offline_read', { personal })) as LocalEnvelope;
  } catch (error) {
    throw storeFailure(error);
  }
}

/**
 * One conditional write. A stale revision rejects with the native text
 * itself (the callers that retry look for it); any other failure becomes a
 * `LocalStoreError`.
 */
export async function writeStore(
  core: EngineCore,
  personal: boolean,
  revision: number,
  data: LocalDocument,
  notify: boolean,
): Promise<LocalEnvelope> {
  try {
    return (await core.ctx.invoke('offline_write', { personal, revision, data, notify })) as LocalEnvelope;
  } catch (error) {
    if (isStaleRevision(error)) throw error;
    throw storeFailure(error);
  }
}

export interface MutateOptions {
  /** Skip quietly (answer undefined) when the store holds no document. */
  ifPresent?: boolean;
}

/**
 * The only way the engine changes a stored document. The mutator changes the
 * document in place and may run several times (once per attempt), so it must
 * compute its change from the document it is given and values fixed before
 * the call. Nothing is written when it throws.
 */
export async function mutateStore<T>(
  core: EngineCore,
  mutator: (document: LocalDocument) => T,
  notify?: boolean,
  personal?: boolean,
): Promise<T>;
export async function mutateStore<T>(
  core: EngineCore,
  mutator: (document: LocalDocument) => T,
  notify: boolean,
  personal: boolean,
  options: MutateOptions,
): Promise<T | undefined>;
export async function mutateStore<T>(
  core: EngineCore,
  mutator: (document: LocalDocument) => T,
  notify = true,
  personal: boolean = core.state.personalMode,
  options: MutateOptions = {},
): Promise<T | undefined> {
  for (let attempt = 1; attempt <= MAX_WRITE_ATTEMPTS; attempt += 1) {
    const envelope = await readStore(core, personal);
    if (envelope.data === null || envelope.data === undefined) {
      if (options.ifPresent) return undefined;
      throw new LocalStoreError(translate('Connectez-vous une première fois pour préparer le mode hors connexion.'));
    }
    const document = envelope.data;
    const result = mutator(document);
    let written: LocalEnvelope;
    try {
      written = await writeStore(core, personal, envelope.revision, document, notify);
    } catch (error) {
      if (error instanceof LocalStoreError) throw error;
      // Another writer stored a newer revision: compute again on it.
      if (attempt < MAX_WRITE_ATTEMPTS) await backoff(core, attempt);
      continue;
    }
    if (personal === core.state.personalMode) core.state.lastDocument = written.data;
    return result;
  }
  throw new StoreContention(translate('Une autre fenêtre modifie vos données. Réessayez.'));
}

export async function startPersonal(core: EngineCore, name: string = translate('Moi')): Promise<void> {
  const envelope = await readStore(core, true);
  if (envelope.data === null || envelope.data === undefined) {
    const document = createLocalDocument(core, name, Math.floor(core.ctx.now() / 1000));
    try {
      await writeStore(core, true, envelope.revision, document, false);
    } catch (error) {
      if (!isStaleRevision(error)) throw error;
      // The other window created the space first: use that one.
      const again = await readStore(core, true);
      if (again.data === null || again.data === undefined) throw storeFailure(error);
    }
  }
  await core.ctx.invoke('set_local_mode', { local: true });
  setMode(core, true);
}

export async function leavePersonal(core: EngineCore): Promise<void> {
  await core.ctx.invoke('set_local_mode', { local: false });
  setMode(core, false);
}

export async function pendingBackup(core: EngineCore): Promise<string> {
  const envelope = await readStore(core);
  return JSON.stringify(envelope.data ?? null, null, 2);
}

/** Sets the member's team queue aside so that the server's state can be taken again. */
export async function archiveConflict(core: EngineCore): Promise<void> {
  await mutateStore(
    core,
    (document) => {
      const active = findActiveEntry(document);
      if (active && document.pending.some((item) => item.entry.id === active.id && item.entry.state === 'running')) {
        throw new Error(translate('Terminez votre temps local avant de résoudre le conflit.'));
      }
      // Records kept to recover a lost answer mean nothing once set aside.
      document.archives.push(document.pending.map(({ unconfirmed: _unconfirmed, ...item }) => deepCopy(item)));
      const queued = new Set(document.pending.map((item) => item.entry.id));
      document.entries = document.entries.filter((entry) => !queued.has(entry.id));
      document.pending = [];
      document.conflict = '';
    },
    true,
    false,
  );
}
