// The engine's route table: one row per API path the engine knows, saying
// what the path answers online in a team space, whether its GET answer is
// copied into the team store, and what it answers from a stored document
// (offline, and always in the personal space). A path without a row goes to
// the server and needs it.
import { translate } from '../foundation/i18n';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import { cacheEntryPage, cacheList, cacheMe, cacheTimerAnswer, type CacheCopy } from './cache';
import { deepCopy, serverNow, type EngineCore } from './context';
import { flush } from './queue';
import { applyTimerAction, buildManualEntry, TIMER_ACTIONS, type TimerAction } from './timer';
import {
  askedMembers,
  entriesView,
  monthlyReportView,
  needsServer,
  sessionView,
  timerView,
  type DocumentView,
} from './views';
import type { LocalDocument } from './types';

/**
 * A change recorded in the team store and queued for upload instead of being
 * sent: the mutator that records it and answers the entry.
 */
type Recorder = (
  core: EngineCore,
  body: unknown,
  idempotencyKey?: string | null,
) => (document: LocalDocument) => TimeEntry;

export interface Route {
  /** The path below /api/v1, without its query. */
  path: string;
  /** Online: a POST of exactly this path is recorded locally and queued for upload. */
  record?: Recorder;
  /** While changes wait in the queue, the stored document answers this exact path instead of the server. */
  pendingFirst?: boolean;
  /** How a successful GET answer is copied; `query` says whether the path must carry one or must not. */
  cache?: { query: boolean; copy: CacheCopy };
  /** The answer read from a stored document. */
  offline?: DocumentView;
  /**
   * The stored answer holds in the personal space only. A team store keeps no
   * copy of such a list, so offline it would claim that there is nothing;
   * there the read needs the server instead.
   */
  personalOnly?: boolean;
}

/** Which kind of store answers a read: a team space's copy, or the personal space's own data. */
export type StoreKind = 'team' | 'personal';

export function startFlush(core: EngineCore, apiFetch: ApiRequest): void {
  // Uploads run in the background; the local answer never waits for them.
  flush(core, apiFetch).catch(() => undefined);
}

function timerAction(action: TimerAction): Recorder {
  return (core, body) => (document) => {
    if (action === 'start' && document.conflict !== '') {
      throw new Error(translate('Résolvez le conflit de synchronisation avant de démarrer un nouveau temps.'));
    }
    return applyTimerAction(document, action, body, serverNow(core, document), true, core.ctx.uuid);
  };
}

const manualEntry: Recorder = (core, body, idempotencyKey) => {
  const key = typeof idempotencyKey === 'string' && idempotencyKey !== '' ? idempotencyKey : null;
  const allowOverlap =
    typeof body === 'object' && body !== null && Boolean((body as Record<string, unknown>).allowOverlap);
  return (document) => {
    // A repeated submission answers the entry it made the first time.
    const known = key === null ? undefined : document.entries.find((candidate) => candidate.id === key);
    if (known) return known;
    const built = buildManualEntry(document, body, null, serverNow(core, document), core.ctx.uuid);
    if (key !== null) built.id = key;
    document.entries.unshift(built);
    document.pending.push({ allowOverlap, mutationId: core.ctx.uuid(), baseVersion: null, entry: deepCopy(built) });
    return built;
  };
};

const ROUTES: readonly Route[] = [
  { path: '/setup', offline: () => ({ required: false }) },
  { path: '/me', cache: { query: false, copy: cacheMe }, offline: sessionView },
  { path: '/projects', cache: { query: false, copy: cacheList('projects') }, offline: (document) => document.projects },
  {
    path: '/timer',
    pendingFirst: true,
    cache: { query: false, copy: cacheTimerAnswer },
    offline: (document, _query, now) => timerView(document, now),
  },
  ...TIMER_ACTIONS.map((action): Route => ({ path: `/timer/${action}`, record: timerAction(action) })),
  { path: '/members', offline: (document) => [document.session.member] },
  { path: '/time-entries', record: manualEntry, cache: { query: true, copy: cacheEntryPage }, offline: entriesView },
  { path: '/reports/monthly', offline: monthlyReportView },
  { path: '/notes', cache: { query: false, copy: cacheList('notes') }, offline: (document) => document.notes },
  {
    path: '/summaries',
    cache: { query: false, copy: cacheList('summaries') },
    offline: (document) => document.summaries,
  },
  { path: '/providers', offline: () => [] },
  { path: '/mcp-tokens', personalOnly: true, offline: () => [] },
  { path: '/audit', personalOnly: true, offline: (document) => document.audit ?? [] },
  { path: '/workspace/export', offline: (document) => document },
];

/** The row of exactly this path (a query makes it another path). */
export function routeOf(path: string): Route | undefined {
  return ROUTES.find((route) => route.path === path);
}

/** How the GET answer of `path` (with its query, if any) is copied, if it is. */
export function cacheOf(path: string): CacheCopy | undefined {
  const mark = path.indexOf('?');
  const bare = mark < 0 ? path : path.slice(0, mark);
  const cache = routeOf(bare)?.cache;
  return cache && cache.query === mark >= 0 ? cache.copy : undefined;
}

/**
 * The local answer to a GET of `path` (without the /api/v1 prefix), or a
 * failure; `store` says which kind of store the document is.
 */
export function localView(document: LocalDocument, path: string, now: number, store: StoreKind): unknown {
  const url = new URL(path, 'http://engine.invalid');
  const query = url.searchParams;
  const memberId = document.session.member.id;
  if (askedMembers(query).some((value) => value !== 'me' && value !== memberId)) needsServer();

  const route = routeOf(url.pathname);
  if (!route?.offline || (route.personalOnly && store !== 'personal')) needsServer();
  return route.offline(document, query, now, store === 'personal');
}
