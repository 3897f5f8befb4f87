// The request router. In the desktop every API request of the page passes
// here: the personal space answers it from its own store; in a team space a
// timer action or a manual entry is recorded locally and queued for upload;
// everything else goes to the server, whose successful reads are copied into
// the member's team store so that they can be answered while it is away.
import { translate } from '../foundation/i18n';
import { personalRequest } from './personal';
import { flush } from './queue';
import { createLocalDocument, isStaleRevision, mutateStore, readStore, writeStore } from './store';
import { applyTimerAction, buildManualEntry, TIMER_ACTIONS, type TimerAction } from './timer';
import { localView, timerView } from './views';
import {
  clockSeconds,
  deepCopy,
  isNetworkFailure,
  LocalStoreError,
  serverNow,
  type EngineCore,
} from './context';
import type { ApiRequest, Session, TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';

/** Offline answers stop this long after the last recorded contact with the server. */
export const OFFLINE_ANSWER_LIMIT = 2_592_000;
const SESSION_REFRESH = 300;
const OFFSET_TOLERANCE = 2;
const CACHED_ENTRIES = 5000;

/** When a request left and when its answer arrived, on the computer's clock (seconds). */
export interface RequestTiming {
  sent: number;
  received: number;
}

function timerActionOf(path: string, method: string): TimerAction | null {
  if (method !== 'POST' || !path.startsWith('/timer/')) return null;
  const action = path.slice('/timer/'.length);
  return (TIMER_ACTIONS as readonly string[]).includes(action) ? (action as TimerAction) : null;
}

function startFlush(core: EngineCore, apiFetch: ApiRequest): void {
  // Uploads run in the background; the local answer never waits for them.
  flush(core, apiFetch).catch(() => undefined);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isEntry(value: unknown): value is TimeEntry {
  return (
    isObject(value) &&
    typeof value.id === 'string' &&
    typeof value.version === 'number' &&
    Array.isArray(value.segments)
  );
}

function isSession(value: unknown): value is Session {
  return (
    isObject(value) &&
    isObject(value.member) &&
    typeof value.member.id === 'string' &&
    isObject(value.workspace) &&
    typeof value.serverNow === 'number' &&
    Number.isFinite(value.serverNow)
  );
}

/** JSON text with the keys of every object in ascending order, whatever order they came in. */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(value, (_key, inner: unknown) => {
    if (!isObject(inner)) return inner;
    return Object.fromEntries(Object.keys(inner).sort().map((key) => [key, inner[key]]));
  });
}

/**
 * The clock offset that an answer made at `answerTime` (whole server seconds)
 * between `timing.sent` and `timing.received` allows. The true offset lies
 * between answerTime − received and answerTime + 1 − sent; the stored one is
 * kept while it lies inside, so a slow answer never moves the clock back.
 */
export function refineOffset(stored: number, answerTime: number, timing: RequestTiming): number {
  const low = answerTime - timing.received;
  const high = answerTime + 1 - timing.sent;
  if (!Number.isFinite(stored) || stored < low) return low;
  if (stored > high) return high;
  return stored;
}

function sessionText(session: Pick<Session, 'member' | 'workspace' | 'csrf'>): string {
  return canonicalJson([session.member, session.workspace, session.csrf]);
}

async function cacheSession(core: EngineCore, answer: Session, timing: RequestTiming): Promise<void> {
  const envelope = await readStore(core, false);
  if (envelope.data === null || envelope.data === undefined) {
    const document = createLocalDocument(core, String(answer.member.name ?? ''), answer.serverNow);
    document.session = deepCopy(answer);
    document.lastOnline = answer.serverNow;
    document.offset = answer.serverNow - timing.received;
    try {
      const written = await writeStore(core, false, envelope.revision, document, false);
      if (!core.state.personalMode) core.state.lastDocument = written.data;
      return;
    } catch (error) {
      // The other window stored its copy first; refresh that one instead.
      if (!isStaleRevision(error)) throw error;
    }
  }
  await mutateStore(
    core,
    (document) => {
      const offset = refineOffset(document.offset, answer.serverNow, timing);
      const changed =
        sessionText(document.session) !== sessionText(answer) ||
        answer.serverNow - document.lastOnline >= SESSION_REFRESH ||
        Math.abs(offset - document.offset) > OFFSET_TOLERANCE;
      if (!changed) return;
      document.session = deepCopy(answer);
      // A slow answer may be older than a contact recorded meanwhile.
      document.lastOnline = Math.max(document.lastOnline, answer.serverNow);
      document.offset = offset;
    },
    false,
    false,
    { ifPresent: true },
  );
}

/**
 * Folds a GET /timer answer into the document. Entries changed locally no
 * earlier than the answer was made, or holding a newer version than it, are
 * kept: the answer may have been made before an upload settled. Answers
 * whether the document knows better than the answer.
 */
function cacheTimer(document: LocalDocument, answer: { timer: TimeEntry | null; serverNow?: unknown }): boolean {
  const timer = answer.timer;
  const madeAt = typeof answer.serverNow === 'number' ? answer.serverNow : Infinity;
  const queued = new Set(document.pending.map((item) => item.entry.id));
  let newer = false;
  document.entries = document.entries.filter((entry) => {
    if (queued.has(entry.id) || entry.state === 'finished' || entry.state === 'deleted') return true;
    if (timer && entry.id === timer.id) return true; // settled by version below
    if (entry.updatedAt >= madeAt) {
      newer = true;
      return true;
    }
    return false;
  });
  if (timer && !queued.has(timer.id)) {
    const local = document.entries.find((entry) => entry.id === timer.id);
    if (local && local.version > timer.version) {
      newer = true;
    } else {
      document.entries = document.entries.filter((entry) => entry.id !== timer.id);
      document.entries.unshift(deepCopy(timer));
    }
  }
  return newer;
}

/** Folds a page of the member's time entries; answers the local entries newer than the page's. */
function cacheEntries(document: LocalDocument, items: TimeEntry[]): Map<string, TimeEntry> {
  const memberId = document.session.member.id;
  const own = items.filter((item) => item.memberId === memberId);
  const queued = new Set(document.pending.map((item) => item.entry.id));
  const local = new Map(document.entries.map((entry) => [entry.id, entry]));
  const ownIds = new Set(own.map((item) => item.id));
  const newer = new Map<string, TimeEntry>();
  const fromServer = own
    .filter((item) => !queued.has(item.id))
    .map((item) => {
      const known = local.get(item.id);
      if (known && known.version > item.version) {
        newer.set(item.id, known);
        return known;
      }
      return deepCopy(item);
    });
  const rest = document.entries.filter((entry) => !ownIds.has(entry.id) && !queued.has(entry.id));
  document.entries = [...document.pending.map((item) => deepCopy(item.entry)), ...fromServer, ...rest].slice(
    0,
    CACHED_ENTRIES,
  );
  return newer;
}

export interface CacheResult {
  /** The answer to hand on: the server's, with entries the document knows in a newer version. */
  answer: unknown;
  /** The document holds newer data than the answer (GET /timer). */
  newer: boolean;
}

/** Copies a successful GET answer into the member's team store, without announcing it. */
export async function cacheServerResponse(
  core: EngineCore,
  path: string,
  answer: unknown,
  timing?: RequestTiming,
): Promise<CacheResult> {
  const now = clockSeconds(core);
  const when = timing ?? { sent: now, received: now };
  const unchanged: CacheResult = { answer, newer: false };
  const replace = async (change: (document: LocalDocument) => void) => {
    await mutateStore(core, change, false, false, { ifPresent: true });
  };

  if (path === '/me') {
    if (isSession(answer)) await cacheSession(core, answer, when);
    return unchanged;
  }
  if (path === '/projects' || path === '/notes' || path === '/summaries') {
    if (!Array.isArray(answer)) return unchanged;
    const key = path.slice(1) as 'projects' | 'notes' | 'summaries';
    await replace((document) => {
      (document[key] as unknown[]) = deepCopy(answer);
    });
    return unchanged;
  }
  if (path === '/timer') {
    if (!isObject(answer) || !('timer' in answer) || (answer.timer !== null && !isEntry(answer.timer))) return unchanged;
    const newer = await mutateStore(
      core,
      (document) => cacheTimer(document, answer as { timer: TimeEntry | null; serverNow?: unknown }),
      false,
      false,
      { ifPresent: true },
    );
    return { answer, newer: newer === true };
  }
  if (path.startsWith('/time-entries?')) {
    const query = new URL(path, 'http://engine.invalid').searchParams;
    if (query.get('memberId') !== 'me' || !isObject(answer) || !Array.isArray(answer.items)) return unchanged;
    const items = (answer.items as unknown[]).filter(isEntry);
    const newer = await mutateStore(core, (document) => cacheEntries(document, items), false, false, {
      ifPresent: true,
    });
    if (!newer || newer.size === 0) return unchanged;
    const patched = (answer.items as unknown[]).map((item) =>
      isEntry(item) && newer.has(item.id) ? newer.get(item.id) : item,
    );
    return { answer: { ...answer, items: patched }, newer: true };
  }
  return unchanged;
}

/** The answer of one API request in the desktop: local, from the server, or from the offline copy. */
export async function nativeRequest(
  core: EngineCore,
  apiFetch: ApiRequest,
  path: string,
  method: string = 'GET',
  body?: unknown,
  idempotencyKey?: string | null,
): Promise<unknown> {
  if (core.state.personalMode) return personalRequest(core, path, method, body, idempotencyKey);

  const action = timerActionOf(path, method);
  if (action) {
    const entry = await mutateStore(
      core,
      (document) => {
        if (action === 'start' && document.conflict !== '') {
          throw new Error(translate('Résolvez le conflit de synchronisation avant de démarrer un nouveau temps.'));
        }
        return applyTimerAction(document, action, body, serverNow(core, document), true, core.ctx.uuid);
      },
      true,
      false,
    );
    startFlush(core, apiFetch);
    return entry;
  }

  if (method === 'POST' && path === '/time-entries') {
    const key = typeof idempotencyKey === 'string' && idempotencyKey !== '' ? idempotencyKey : null;
    const allowOverlap = typeof body === 'object' && body !== null && Boolean((body as Record<string, unknown>).allowOverlap);
    const entry = await mutateStore(
      core,
      (document) => {
        // A repeated submission answers the entry it made the first time.
        const known = key === null ? undefined : document.entries.find((candidate) => candidate.id === key);
        if (known) return known;
        const built = buildManualEntry(document, body, null, serverNow(core, document), core.ctx.uuid);
        if (key !== null) built.id = key;
        document.entries.unshift(built);
        document.pending.push({ allowOverlap, mutationId: core.ctx.uuid(), baseVersion: null, entry: deepCopy(built) });
        return built;
      },
      true,
      false,
    );
    startFlush(core, apiFetch);
    return entry;
  }

  let failure: unknown;
  try {
    if (path === '/timer') {
      const envelope = await readStore(core, false);
      if (envelope.data && envelope.data.pending.length > 0) {
        // Queued changes are newer than anything the server knows.
        core.state.lastDocument = envelope.data;
        startFlush(core, apiFetch);
        return timerView(envelope.data, serverNow(core, envelope.data));
      }
    }
    const sent = clockSeconds(core);
    const answer = await apiFetch(path, method, body, idempotencyKey);
    core.state.offline = false;
    if (method !== 'GET') return answer;
    const cached = await cacheServerResponse(core, path, answer, { sent, received: clockSeconds(core) });
    if (path === '/timer') {
      // A timer action may have been queued, or an upload settled, while the
      // request was on its way: the document then answers instead.
      const envelope = await readStore(core, false);
      if (envelope.data && (envelope.data.pending.length > 0 || cached.newer)) {
        core.state.lastDocument = envelope.data;
        return timerView(envelope.data, serverNow(core, envelope.data));
      }
    }
    return cached.answer;
  } catch (error) {
    failure = error;
  }

  // The local store failing is not the server being away: say so as it is.
  if (failure instanceof LocalStoreError || !isNetworkFailure(failure)) throw failure;
  core.state.offline = true;
  let document: LocalDocument | null;
  try {
    document = (await readStore(core, false)).data;
  } catch {
    // No offline copy can be opened (no session, or an unusable store): the
    // request itself failed because the server could not be reached.
    throw failure;
  }
  core.state.lastDocument = document;
  if (!document || Math.floor(clockSeconds(core)) - document.lastOnline > OFFLINE_ANSWER_LIMIT) throw failure;
  if (method === 'GET') return localView(document, path, serverNow(core, document));
  throw new Error(translate('Cette action nécessite le serveur. Le chronomètre reste utilisable hors connexion.'), {
    cause: failure,
  });
}
