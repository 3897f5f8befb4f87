// The API client every screen uses. In the desktop each request passes
// through the local engine and then the native `api_request` command; in a
// browser it goes straight to the server on the page's own origin.
import { translate } from './i18n';
import { getSyncStatus, invoke, isDesktop, listen, loadLocalEngine, type DesktopEvent } from './bridge';
import { randomUuid } from './uuid';

const API_PREFIX = '/api/v1';
const UNREADABLE_ANSWER = 'Le serveur a renvoyé une réponse illisible. Vérifiez son adresse.';
const ACTION_FAILED = 'L’action a échoué.';
const OBJECT_URL_LIFETIME_MS = 30_000;

/** What `api_request` answers: the HTTP status and the body as JSON text. */
export interface ApiResponse {
  status: number;
  body: string;
}

/** A server answer that is not a success, or that cannot be read. */
export class ApiError extends Error {
  readonly status: number;

  /** `text` is French; the message is its translation in the page's language. */
  constructor(status: number, text: string) {
    super(translate(text));
    this.name = 'ApiError';
    this.status = status;
  }
}

let csrfToken = '';

export function setCsrfToken(token: string): void {
  csrfToken = token;
}

/**
 * The request entry of every screen. `path` is relative to /api/v1 and may
 * carry a query. An absent body sends none; a body of null sends JSON null.
 */
export function apiCall(
  path: string,
  method: string = 'GET',
  body?: unknown,
  idempotencyKey?: string | null,
): Promise<unknown> {
  if (isDesktop) {
    return loadLocalEngine().then((engine) => engine.nativeRequest(apiFetch, path, method, body, idempotencyKey));
  }
  return apiFetch(path, method, body, idempotencyKey);
}

/** One request to the server, without the local engine. */
export async function apiFetch(
  path: string,
  method: string = 'GET',
  body?: unknown,
  idempotencyKey?: string | null,
): Promise<unknown> {
  const key = idempotencyKey ?? randomUuid();
  const hasBody = body !== undefined;
  const answer = isDesktop
    ? await invoke<ApiResponse>('api_request', {
        path: API_PREFIX + path,
        method,
        body: hasBody ? JSON.stringify(body) : null,
        idempotencyKey: key,
      })
    : await browserRequest(path, method, body, key);
  return readAnswer(answer);
}

async function browserRequest(path: string, method: string, body: unknown, key: string): Promise<ApiResponse> {
  // A browser refuses a GET or HEAD that carries a body, so such a request
  // goes without one (and without the content type that would announce it).
  const sendsBody = body !== undefined && !/^(GET|HEAD)$/i.test(method);
  const headers: Record<string, string> = { 'Idempotency-Key': key };
  if (sendsBody) headers['Content-Type'] = 'application/json';
  if (csrfToken !== '') headers['X-CSRF-Token'] = csrfToken;
  const init: RequestInit = { method, headers, credentials: 'same-origin' };
  if (sendsBody) init.body = JSON.stringify(body);
  const response = await fetch(API_PREFIX + path, init);
  return { status: response.status, body: await response.text() };
}

function readAnswer({ status, body }: ApiResponse): unknown {
  let parsed: unknown;
  try {
    if (typeof body !== 'string') throw new SyntaxError('no body text');
    parsed = JSON.parse(body);
  } catch {
    throw new ApiError(status, UNREADABLE_ANSWER);
  }
  if (status < 200 || status >= 300) {
    const message =
      parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
        ? (parsed as { message?: unknown }).message
        : undefined;
    throw new ApiError(status, message === undefined || message === null ? ACTION_FAILED : String(message));
  }
  return parsed;
}

/**
 * Saves a file: a file prepared on this computer ("local:" address), a
 * server file through the native save dialog, or a browser download.
 */
export async function download(path: string, filename: string): Promise<void> {
  if (path.startsWith('local:')) {
    const file = await (await loadLocalEngine()).takeLocalFile(path);
    await invoke('save_local_file', { filename: file.filename, bytes: Array.from(file.bytes) });
    return;
  }
  if (isDesktop) {
    await invoke('download_file', { path, filename });
    return;
  }
  const response = await fetch(path, { credentials: 'same-origin' });
  if (!response.ok) {
    const answer: unknown = await response.json();
    const message =
      answer !== null && typeof answer === 'object' ? (answer as { message?: unknown }).message : undefined;
    // The server's text is shown as it wrote it; only its absence falls back.
    throw new Error(message === undefined || message === null ? translate(ACTION_FAILED) : String(message));
  }
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

/**
 * Calls `onChange` when data may have changed and `onConnection` with the
 * server's reachability. Resolves to the function that stops watching.
 */
export async function watchChanges(onChange: () => void, onConnection: (online: boolean) => void): Promise<() => void> {
  if (!isDesktop) return watchServerEvents(onChange, onConnection);

  const stopLocal = await listen('local-change', () => {
    if (getSyncStatus().local) onConnection(true);
    onChange();
  });
  if (getSyncStatus().local) {
    // The personal space has no server to watch.
    onConnection(true);
    return stopLocal;
  }
  const stops = [stopLocal];
  try {
    stops.push(
      await listen('server-change', () => {
        onConnection(true);
        onChange();
      }),
    );
    stops.push(
      await listen('server-connection', (event: DesktopEvent<boolean>) => {
        onConnection(event.payload === true);
      }),
    );
    await invoke('watch_events');
  } catch (error) {
    // Nobody receives a stop function on failure, so nothing else could end
    // these subscriptions; a later attempt would otherwise add duplicates.
    for (const stop of stops) stop();
    throw error;
  }
  return () => {
    for (const stop of stops) stop();
  };
}

// After an answer that is not 200 (a server restarting behind a proxy, a
// gateway error) the browser closes the event source for good; a new one is
// opened after 1, 2, 4… seconds, at most every 30 seconds, until one connects.
const EVENTS_RETRY_FIRST_MS = 1_000;
const EVENTS_RETRY_MAX_MS = 30_000;

function watchServerEvents(onChange: () => void, onConnection: (online: boolean) => void): () => void {
  let source: EventSource | null = null;
  let retry: ReturnType<typeof setTimeout> | undefined;
  let delay = EVENTS_RETRY_FIRST_MS;
  let stopped = false;
  const changed = () => {
    delay = EVENTS_RETRY_FIRST_MS;
    onConnection(true);
    onChange();
  };
  const open = () => {
    const current = new EventSource(`${API_PREFIX}/events`);
    source = current;
    current.addEventListener('connected', changed);
    current.addEventListener('change', changed);
    current.addEventListener('error', () => {
      onConnection(false);
      // While the source is still connecting, it reconnects by itself.
      if (stopped || current.readyState !== EventSource.CLOSED) return;
      clearTimeout(retry);
      retry = setTimeout(() => {
        if (!stopped) open();
      }, delay);
      delay = Math.min(delay * 2, EVENTS_RETRY_MAX_MS);
    });
  };
  open();
  return () => {
    stopped = true;
    clearTimeout(retry);
    source?.close();
  };
}
