// How successful GET answers of the server are copied into the member's team
// store, so that they can be answered while the server is away. The route
// table (routes.ts) says which answer is copied by which function.
import { createLocalDocument, isStaleRevision, mutateStore, readStore, writeStore } from './store';
import { deepCopy, type EngineCore } from './context';
import { isActive, restoreStop } from './timer';
import type { Session, TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';
import { onMonthPage } from './views';

const SESSION_REFRESH = 300;
const OFFSET_TOLERANCE = 2;
const CACHED_ENTRIES = 5000;

/** When a request left and when its answer arrived, on the computer's clock (seconds). */
export interface RequestTiming {
  sent: number;
  received: number;
  /** The team document as it stood before the request left, when it was read then. */
  before?: LocalDocument | null;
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
    return Object.fromEntries(
      Object.keys(inner)
        .sort()
        .map((key) => [key, inner[key]]),
    );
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
 * kept: the answer may have been made before an upload settled. An entry
 * that has not changed since the request left (`before`) is older than the
 * answer whatever its time says: the server may have stopped it within the
 * same second. Answers whether the document knows better than the answer.
 */
function cacheTimer(
  document: LocalDocument,
  answer: { timer: TimeEntry | null; serverNow?: unknown },
  before: LocalDocument | null | undefined,
  uuid: () => string,
): boolean {
  const timer = answer.timer;
  const madeAt = typeof answer.serverNow === 'number' ? answer.serverNow : Infinity;
  // A timer stopped here that the server shows running again keeps its stop.
  const restored = timer !== null && restoreStop(document, timer, uuid);
  const queued = new Set(document.pending.map((item) => item.entry.id));
  // Only timers still counting reach the comparison: the whole cached month need not be serialised.
  const earlier = new Map((before?.entries ?? []).filter(isActive).map((entry) => [entry.id, canonicalJson(entry)]));
  let newer = false;
  document.entries = document.entries.filter((entry) => {
    if (queued.has(entry.id) || entry.state === 'finished' || entry.state === 'deleted') return true;
    if (timer && entry.id === timer.id) return true; // settled by version below
    if (earlier.get(entry.id) === canonicalJson(entry)) return false;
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
  return newer || restored;
}

/**
 * What a page of time entries tells of the entries it does not hold: when it
 * is the whole of one month (the first page, and the total fits in it), an
 * own entry of that month missing from it is gone from the server (deleted
 * there, or corrected into another month), unless it changed here after the
 * page was made (an upload settled meanwhile carries the server's newer time).
 * A timer stopped as empty is never on a page, yet its record stays: it is
 * what tells an answer made before the stop, still on its way, that the timer
 * it reports running has ended since.
 */
interface WholeMonth {
  month: string;
  madeAt: number;
}

/** Folds a page of the member's time entries; answers the local entries newer than the page's. */
function cacheEntries(
  document: LocalDocument,
  items: TimeEntry[],
  whole: WholeMonth | null,
  uuid: () => string,
): Map<string, TimeEntry> {
  const memberId = document.session.member.id;
  const zone = document.session.workspace.timezone;
  const own = items.filter((item) => item.memberId === memberId);
  const local = new Map(document.entries.map((entry) => [entry.id, entry]));
  const newer = new Map<string, TimeEntry>();
  // A timer stopped here that the page shows running again keeps its stop.
  for (const item of own) {
    const stopped = local.get(item.id);
    if (stopped && restoreStop(document, item, uuid)) newer.set(item.id, stopped);
  }
  const queued = new Set(document.pending.map((item) => item.entry.id));
  const ownIds = new Set(own.map((item) => item.id));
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
  const gone = (entry: TimeEntry) =>
    whole !== null &&
    entry.state !== 'deleted' &&
    entry.memberId === memberId &&
    entry.updatedAt < whole.madeAt &&
    onMonthPage(entry, whole.month, zone);
  const rest = document.entries.filter((entry) => !ownIds.has(entry.id) && !queued.has(entry.id) && !gone(entry));
  document.entries = [...document.pending.map((item) => deepCopy(item.entry)), ...fromServer, ...rest].slice(
    0,
    CACHED_ENTRIES,
  );
  return newer;
}

/** The month a page of time entries holds whole, with the time the server made it; null for part of a month. */
function wholeMonth(query: URLSearchParams, answer: Record<string, unknown>, count: number): WholeMonth | null {
  const month = query.get('month');
  const offset = Number(query.get('offset') ?? '0');
  const { total, serverNow } = answer;
  if (month === null || !/^\d{4}-\d{2}$/.test(month) || offset !== 0) return null;
  if (typeof total !== 'number' || total > count || typeof serverNow !== 'number') return null;
  return { month, madeAt: serverNow };
}

export interface CacheResult {
  /** The answer to hand on: the server's, with entries the document knows in a newer version. */
  answer: unknown;
  /** The document holds newer data than the answer (GET /timer). */
  newer: boolean;
  /** The copy queued a change for upload (a stop the answer had undone). */
  queued?: boolean;
}

/** Runs a copy, telling whether it queued a change for upload. */
function queuing<T>(document: LocalDocument, copy: () => T): { result: T; queued: boolean } {
  const before = document.pending.length;
  const result = copy();
  return { result, queued: document.pending.length > before };
}

/** Copies one answer into the team store; `path` is the path asked, with its query. */
export type CacheCopy = (
  core: EngineCore,
  path: string,
  answer: unknown,
  timing: RequestTiming,
) => Promise<CacheResult>;

/** `/me`: the session, the clock offset and the last contact. */
export const cacheMe: CacheCopy = async (core, _path, answer, when) => {
  if (isSession(answer)) await cacheSession(core, answer, when);
  return { answer, newer: false };
};

/** A list the server answers whole (`/projects`, `/notes`, `/summaries`) replaces the stored one. */
export function cacheList(key: 'projects' | 'notes' | 'summaries'): CacheCopy {
  return async (core, _path, answer) => {
    const unchanged: CacheResult = { answer, newer: false };
    if (!Array.isArray(answer)) return unchanged;
    await mutateStore(
      core,
      (document) => {
        (document[key] as unknown[]) = deepCopy(answer);
      },
      false,
      false,
      { ifPresent: true },
    );
    return unchanged;
  };
}

/** `/timer`: the running entry, unless the document knows better. */
export const cacheTimerAnswer: CacheCopy = async (core, _path, answer, when) => {
  const unchanged: CacheResult = { answer, newer: false };
  if (!isObject(answer) || !('timer' in answer) || (answer.timer !== null && !isEntry(answer.timer))) return unchanged;
  const outcome = await mutateStore(
    core,
    (document) =>
      queuing(document, () =>
        cacheTimer(document, answer as { timer: TimeEntry | null; serverNow?: unknown }, when.before, core.ctx.uuid),
      ),
    false,
    false,
    { ifPresent: true },
  );
  return { answer, newer: outcome?.result === true, queued: outcome?.queued === true };
};

/** A page of the member's own time entries; entries the document knows in a newer version replace the server's. */
export const cacheEntryPage: CacheCopy = async (core, path, answer) => {
  const unchanged: CacheResult = { answer, newer: false };
  const query = new URL(path, 'http://engine.invalid').searchParams;
  if (query.get('memberId') !== 'me' || !isObject(answer) || !Array.isArray(answer.items)) return unchanged;
  const items = (answer.items as unknown[]).filter(isEntry);
  // Every item counts towards the total, even one this copy cannot read.
  const whole = wholeMonth(query, answer, (answer.items as unknown[]).length);
  const outcome = await mutateStore(
    core,
    (document) => queuing(document, () => cacheEntries(document, items, whole, core.ctx.uuid)),
    false,
    false,
    { ifPresent: true },
  );
  const newer = outcome?.result;
  if (!newer || newer.size === 0) return unchanged;
  const patched = (answer.items as unknown[]).map((item) =>
    isEntry(item) && newer.has(item.id) ? newer.get(item.id) : item,
  );
  return { answer: { ...answer, items: patched }, newer: true, queued: outcome.queued };
};
