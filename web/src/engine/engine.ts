// One engine instance: the module state of one window with every operation
// bound to it. The page makes one (local-engine.ts); tests make several on
// one fake store to play two windows.
import { createCore, type EngineContext, type EngineCore } from './context';
import { importPersonal } from './personal-transfer';
import { flush } from './queue';
import { nativeRequest } from './router';
import {
  archiveConflict,
  leavePersonal,
  mutateStore,
  pendingBackup,
  readStore,
  setMode,
  startPersonal,
  syncStatus,
} from './store';
import type { ApiRequest, SyncStatus } from '../foundation/records';
import type { FlushResult, LocalDocument, LocalEnvelope } from './types';

export interface Engine {
  readonly core: EngineCore;
  setMode(local: boolean): void;
  /** The native side announced a new session (`session-changed`). */
  sessionChanged(): void;
  syncStatus(): SyncStatus;
  nativeRequest(
    apiFetch: ApiRequest,
    path: string,
    method?: string,
    body?: unknown,
    idempotencyKey?: string | null,
  ): Promise<unknown>;
  flush(apiFetch: ApiRequest): Promise<FlushResult>;
  importPersonal(apiFetch: ApiRequest, mapping: Record<string, string>): Promise<number>;
  startPersonal(name?: string): Promise<void>;
  leavePersonal(): Promise<void>;
  pendingBackup(): Promise<string>;
  archiveConflict(): Promise<void>;
  readStore(personal?: boolean): Promise<LocalEnvelope>;
  mutateStore<T>(mutator: (document: LocalDocument) => T, notify?: boolean, personal?: boolean): Promise<T>;
}

export function createEngine(ctx: EngineContext): Engine {
  const core = createCore(ctx);
  return {
    core,
    setMode: (local) => setMode(core, local),
    sessionChanged: () => {
      core.state.sessionEpoch += 1;
    },
    syncStatus: () => syncStatus(core),
    nativeRequest: (apiFetch, path, method, body, idempotencyKey) =>
      nativeRequest(core, apiFetch, path, method, body, idempotencyKey),
    flush: (apiFetch) => flush(core, apiFetch),
    importPersonal: (apiFetch, mapping) => importPersonal(core, apiFetch, mapping),
    startPersonal: (name) => startPersonal(core, name),
    leavePersonal: () => leavePersonal(core),
    pendingBackup: () => pendingBackup(core),
    archiveConflict: () => archiveConflict(core),
    readStore: (personal) => readStore(core, personal),
    mutateStore: (mutator, notify, personal) => mutateStore(core, mutator, notify, personal),
  };
}
