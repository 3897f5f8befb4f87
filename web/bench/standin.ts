// What the benchmarks against the stand-in server share: starting it, and the
// page's own API client over the native side of whichever desktop a run uses.
import { vi } from 'vitest';
import type { ApiRequest } from '../src/foundation/records';

/** The stand-in as the benchmarks drive it; `Store` is what a bench reads of its live records. */
export interface Standin<Store = unknown> {
  port: number;
  close(): Promise<void>;
  hooks: {
    reset(options: { seed: boolean }): {
      fixture: { alice: { email: string }; password: string; site: { id: string } };
    };
    store: Store;
  };
}

/** Starts the stand-in server on a free port, with nothing seeded until a bench resets it. */
export async function startStandin<Store = unknown>(): Promise<Standin<Store>> {
  const url = new URL('../../tests/standin/server.mjs', import.meta.url).href;
  const module = (await import(/* @vite-ignore */ url)) as { startStandin(): Promise<Standin<Store>> };
  return module.startStandin();
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/**
 * The page's API client, answered by `native()` asked afresh on every call,
 * so that a bench can switch desktops between runs.
 */
export async function pageApiClient(native: () => Invoke): Promise<ApiRequest> {
  (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__ = {
    desktop: true,
    invoke: (command: string, args: Record<string, unknown>) => native()(command, args),
    listen: async () => () => undefined,
  };
  // The bridge reads the shell's flag once, when it loads: load it afresh.
  vi.resetModules();
  return (await import('../src/foundation/api')).apiFetch;
}
