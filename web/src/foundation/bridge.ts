// The page's door to the desktop shell: the shell's script interface, the
// slot of the local engine, the connection record and the two window
// commands. The API client that builds on it lives in ./api.
//
// This module deliberately imports nothing that translates, so that the
// translation module may itself use `isDesktop` and `invoke`.

/** An event as the native side hands it to a listener. */
export interface DesktopEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The object the desktop shell injects before any page script runs. */
export interface DesktopShell {
  readonly desktop: boolean;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: DesktopEvent) => void): Promise<() => void>;
}

/** What `get_connection` answers; a browser makes the same record itself. */
export interface Connection {
  serverUrl: string;
  authenticated: boolean;
  persistent: boolean;
  widget: boolean;
  local?: boolean;
}

// The records shared with the screens.
export type { ApiRequest, SyncStatus } from './records';
import type { ApiRequest, PreparedFile, SyncStatus } from './records';

function shell(): DesktopShell | undefined {
  return (globalThis as { __CORVALEN__?: DesktopShell }).__CORVALEN__;
}

/** True only inside the desktop shell; read once, when this script loads. */
export const isDesktop: boolean = shell()?.desktop === true;

/** The shell's object if it says it is the desktop, looked at now rather than at load. */
export function desktopShell(): DesktopShell | undefined {
  const desktop = shell();
  return desktop?.desktop === true ? desktop : undefined;
}

function missingShell(what: string): Error {
  return new Error(`« ${what} » n’existe que dans l’application de bureau.`);
}

/**
 * Calls a native command. Resolves with its JSON value; a failed command
 * rejects with its bare message text (no error object, no status).
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const desktop = shell();
  if (typeof desktop?.invoke !== 'function') return Promise.reject(missingShell(command));
  try {
    return Promise.resolve(desktop.invoke(command, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (event: DesktopEvent<T>) => void): Promise<() => void> {
  const desktop = shell();
  if (typeof desktop?.listen !== 'function') return Promise.reject(missingShell(event));
  try {
    return Promise.resolve(desktop.listen(event, handler as (event: DesktopEvent) => void));
  } catch (error) {
    return Promise.reject(error);
  }
}

// ---- Local engine ----------------------------------------------------------
// The engine sits above the foundation: the app root installs the loader of
// the page's engine here, so that the API client hands requests to it without
// importing it, and it loads on first use.

/** What the API client asks of the local engine. */
export interface LocalEngine {
  setMode(local: boolean): void;
  syncStatus(): SyncStatus;
  nativeRequest(
    apiFetch: ApiRequest,
    path: string,
    method?: string,
    body?: unknown,
    idempotencyKey?: string | null,
  ): Promise<unknown>;
  takeLocalFile(address: string): PreparedFile | Promise<PreparedFile>;
}

let localMode = false;
let engineLoader: (() => LocalEngine | Promise<LocalEngine>) | null = null;
let engine: LocalEngine | null = null;
let engineLoad: Promise<LocalEngine> | null = null;

/** Called once by the app root, before anything asks for the engine. */
export function installEngine(load: () => LocalEngine | Promise<LocalEngine>): void {
  engineLoader = load;
}

/**
 * Loads the local engine once per page. Every caller shares the one promise,
 * so a failed load stays failed for the life of the page.
 */
export function loadLocalEngine(): Promise<LocalEngine> {
  const load = engineLoader;
  if (!load) return Promise.reject(new Error('Moteur local absent.'));
  engineLoad ??= Promise.resolve()
    .then(load)
    .then((module) => {
      engine = module;
      module.setMode(localMode);
      return module;
    });
  return engineLoad;
}

export function getSyncStatus(): SyncStatus {
  if (engine) return engine.syncStatus();
  return { local: localMode, offline: false, pending: 0, conflict: '' };
}

/** Records the personal-space flag; hands it to the engine only when it is already loaded. */
export function applyLocalMode(local: boolean): void {
  localMode = local;
  engine?.setMode(local);
}

// ---- Connection, session and windows --------------------------------------

export async function getConnection(): Promise<Connection> {
  if (!isDesktop) {
    return { serverUrl: window.location.origin, authenticated: false, persistent: true, widget: false };
  }
  const connection = await invoke<Connection>('get_connection');
  applyLocalMode(Boolean(connection.local));
  return connection;
}

export function configureServer(serverUrl: string): Promise<null> {
  return invoke<null>('configure_server', { serverUrl });
}

/** Calls `handler` whenever the native side announces a new session state. */
export function onSessionChanged(handler: (event: DesktopEvent<null>) => void): Promise<() => void> {
  if (!isDesktop) return Promise.resolve(() => {});
  return listen<null>('session-changed', handler);
}

export function toggleWidget(): Promise<null> {
  return invoke<null>('toggle_widget');
}

export function showMain(): Promise<null> {
  return invoke<null>('show_main');
}

/** Ends the session natively: the token is dropped and every window boots again. */
export function clearSession(): Promise<null> {
  return invoke<null>('clear_session');
}
