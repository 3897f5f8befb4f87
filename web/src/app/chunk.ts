// Code loaded apart from the entry script (the sign-in screen, the layout,
// each screen), asked for at most once and drawn at once when it is here.
// React's `lazy` waits one turn even for code that has already arrived, and
// draws its fallback meanwhile: a flash of "loading" between two pages.
import { createElement, use, type ComponentType } from 'react';

export interface Chunk<T> {
  /** Asks for the code (once; again after a failure) and answers its module. */
  load(): Promise<T>;
  /** The module, once it has arrived. */
  readonly module: T | undefined;
}

export function chunk<T>(importer: () => Promise<T>): Chunk<T> {
  let loading: Promise<T> | null = null;
  let module: T | undefined;
  return {
    load() {
      loading ??= importer().then(
        (arrived) => (module = arrived),
        (failure: unknown) => {
          // The next request tries again (the network may be back).
          loading = null;
          throw failure;
        },
      );
      return loading;
    },
    get module() {
      return module;
    },
  };
}

/**
 * A component of a chunk: drawn at once when the chunk is here, otherwise
 * through the nearest `Suspense` once it arrives.
 */
export function chunkComponent<T, P extends object>(
  source: Chunk<T>,
  pick: (module: T) => ComponentType<P>,
): ComponentType<P> {
  return function FromChunk(props: P) {
    const module = source.module ?? use(source.load());
    return createElement(pick(module), props);
  };
}
