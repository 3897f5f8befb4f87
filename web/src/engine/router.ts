// The request router. In the desktop every API request of the page passes
// here: the personal space answers it from its own store; in a team space a
// timer action or a manual entry is recorded locally and queued for upload;
// everything else goes to the server, whose successful reads are copied into
// the member's team store so that they can be answered while it is away.
// Which path does what is the route table's (routes.ts).
import { translate } from '../foundation/i18n';
import type { ApiRequest } from '../foundation/records';
import { type CacheResult, type RequestTiming } from './cache';
import {
  clockSeconds,
  isNetworkFailure,
  LocalStoreError,
  serverNow,
  StoreContention,
  type EngineCore,
} from './context';
import { personalRequest } from './personal';
import { cacheOf, localView, routeOf, startFlush } from './routes';
import { mutateStore, readStore } from './store';
import { timerView } from './views';
import type { LocalDocument } from './types';

export { canonicalJson, refineOffset, type CacheResult, type RequestTiming } from './cache';

/** Offline answers stop this long after the last recorded contact with the server. */
export const OFFLINE_ANSWER_LIMIT = 2_592_000;

/** Copies a successful GET answer into the member's team store, without announcing it. */
export async function cacheServerResponse(
  core: EngineCore,
  path: string,
  answer: unknown,
  timing?: RequestTiming,
): Promise<CacheResult> {
  const now = clockSeconds(core);
  const when = timing ?? { sent: now, received: now };
  const copy = cacheOf(path);
  return copy ? copy(core, path, answer, when) : { answer, newer: false };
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

  const route = routeOf(path);
  if (method === 'POST' && route?.record) {
    const entry = await mutateStore(core, route.record(core, body, idempotencyKey), true, false);
    startFlush(core, apiFetch);
    return entry;
  }

  let failure: unknown;
  try {
    let before: LocalDocument | null | undefined;
    if (route?.pendingFirst) {
      const envelope = await readStore(core, false);
      if (envelope.data && envelope.data.pending.length > 0) {
        // Queued changes are newer than anything the server knows.
        core.state.lastDocument = envelope.data;
        startFlush(core, apiFetch);
        return timerView(envelope.data, serverNow(core, envelope.data));
      }
      before = envelope.data;
    }
    const sent = clockSeconds(core);
    const answer = await apiFetch(path, method, body, idempotencyKey);
    core.state.offline = false;
    if (method !== 'GET') return answer;
    const cached = await cacheServerResponse(core, path, answer, { sent, received: clockSeconds(core), before }).catch(
      (error: unknown): CacheResult => {
        // The copy only serves while the server is away, and the next read
        // makes it again: a store the other window keeps winning is no
        // reason to withhold the server's answer.
        if (error instanceof StoreContention) return { answer, newer: false };
        throw error;
      },
    );
    if (cached.queued) startFlush(core, apiFetch);
    if (route?.pendingFirst) {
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
  if (method === 'GET') return localView(document, path, serverNow(core, document), 'team');
  throw new Error(translate('Cette action nécessite le serveur. Le chronomètre reste utilisable hors connexion.'), {
    cause: failure,
  });
}
