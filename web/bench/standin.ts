// What the benchmarks against the stand-in server share: starting it, and the
// page's own API client over the native side of whichever desktop a run uses.
import { startStandinServer } from '../src/testing/engine/native-http';

export { pageApiClient } from '../src/testing/engine/native-http';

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
export function startStandin<Store = unknown>(): Promise<Standin<Store>> {
  return startStandinServer<Standin<Store>>();
}
