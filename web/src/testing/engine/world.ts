// A test world: one computer clock, one fake native store shared by the
// windows, one fake server, and as many engines (windows) as a test wants.
import { createEngine, type Engine } from '../../engine';
import { FakeNativeStore } from './fake-native';
import { FakeServer } from './fake-server';
import type { LocalDocument } from '../../engine/types';
import { uuids } from './random';

export { random, uuids } from './random';

export class FakeClock {
  constructor(public ms: number) {}
  readonly now = (): number => this.ms;
  advance(seconds: number): void {
    this.ms += seconds * 1000;
  }
}

/** 2025-03-10T09:00:00Z */
export const START = Date.UTC(2025, 2, 10, 9, 0, 0);

export interface World {
  clock: FakeClock;
  store: FakeNativeStore;
  server: FakeServer;
  windows: Engine[];
  window(index?: number): Engine;
  /** The team document as the engine would read it. */
  team(): LocalDocument;
}

export function makeWorld(
  options: { windows?: number; seed?: number; serverOffset?: number; start?: number } = {},
): World {
  const clock = new FakeClock(options.start ?? START);
  const store = new FakeNativeStore();
  const server = new FakeServer({ clock: clock.now, offset: options.serverOffset ?? 0 });
  const seed = options.seed ?? 1;
  const windows = Array.from({ length: options.windows ?? 1 }, (_, index) =>
    createEngine({
      invoke: store.invoke,
      now: clock.now,
      uuid: uuids(seed * 31 + index),
      localTimeZone: () => 'Europe/Paris',
      // Waits are turns of the event loop, as the fake server's latency is.
      pause: (ms) => settle(ms),
    }),
  );
  // The native side announces every new session to every window.
  store.listen((event) => {
    if (event.event === 'session-changed') for (const engine of windows) engine.sessionChanged();
  });
  return {
    clock,
    store,
    server,
    windows,
    window: (index = 0) => windows[index],
    team: () => store.peek(false) as LocalDocument,
  };
}

/** Signs the member in: the native side remembers them and the first `/me` makes the team store. */
export async function signIn(world: World, engine: Engine = world.window()): Promise<void> {
  world.store.memberId = world.server.member.id;
  await engine.nativeRequest(world.server.apiFetch, '/me');
  await engine.nativeRequest(world.server.apiFetch, '/projects');
}

/** Lets every background upload and pending turn of the event loop run out. */
export async function settle(rounds = 50): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise<void>((resolve) => setImmediate(resolve));
}

/** What `promise` rejects with; fails when it resolves. */
export async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('no failure');
}
