// What one engine instance (one window) runs on, and how its failures are
// told apart. Everything the engine needs from the outside comes through
// `EngineContext`, so tests run two windows on one fake store with their own
// clock; the page's instance uses the shell's `invoke` and the real clock.
import type { FlushResult, LocalDocument } from './types';

export { isTemporaryStatus, statusOf } from '../foundation/failures';

export interface EngineContext {
  /** Calls a native command; a failed command rejects with its French text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** The computer's clock, in milliseconds since 1970. */
  now(): number;
  /** A fresh random version-4 UUID. */
  uuid(): string;
  /** The computer's own IANA time zone. */
  localTimeZone(): string;
  /** Waits about `ms` milliseconds (a timer of the page when not given). */
  pause?(ms: number): Promise<void>;
}

/** The per-window module state. */
export interface EngineState {
  personalMode: boolean;
  offline: boolean;
  lastDocument: LocalDocument | null;
  flushInFlight: Promise<FlushResult> | null;
  /** Someone asked for an upload while a pass ran: look at the queue once more before ending. */
  flushAgain: boolean;
  /** Counts the native side's announcements of a new session (`session-changed`). */
  sessionEpoch: number;
  /** Tells this window's uploads from the other window's in the store. */
  readonly windowId: string;
}

export interface EngineCore {
  readonly ctx: EngineContext;
  readonly state: EngineState;
}

const timerPause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createCore(ctx: EngineContext): EngineCore {
  return {
    ctx: { pause: timerPause, ...ctx },
    state: {
      personalMode: false,
      offline: false,
      lastDocument: null,
      flushInFlight: null,
      flushAgain: false,
      sessionEpoch: 0,
      windowId: ctx.uuid(),
    },
  };
}

/**
 * A failure of the local store itself (a native store command, or the
 * compare-and-set giving up). It carries no status, yet it is not an
 * unreachable server: it reaches the caller with its own message.
 */
export class LocalStoreError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = 'LocalStoreError';
  }
}

/**
 * Every compare-and-set attempt of a write lost to another writer: the other
 * window kept writing. A passing state, unlike the store's own failures.
 */
export class StoreContention extends LocalStoreError {
  constructor(message: string) {
    super(message);
    this.name = 'StoreContention';
  }
}

/** The document of a team store now belongs to another member. Never shown. */
export class AccountChangedError extends Error {
  constructor() {
    super('ACCOUNT_CHANGED');
    this.name = 'AccountChangedError';
  }
}

/** The text of any failure value: native commands reject with bare texts. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * True unless the failure is an error object with a `status` property: every
 * rejection of the native request command counts as an unreachable server.
 */
export function isNetworkFailure(error: unknown): boolean {
  return !(typeof error === 'object' && error !== null && 'status' in error);
}

/** The computer's clock in (fractional) seconds. */
export function clockSeconds(core: EngineCore): number {
  return core.ctx.now() / 1000;
}

/** The server's "now" in whole seconds: the computer's clock corrected by the stored offset. */
export function serverNow(core: EngineCore, document: { offset: number }): number {
  return Math.floor(clockSeconds(core) + document.offset);
}

export function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}
