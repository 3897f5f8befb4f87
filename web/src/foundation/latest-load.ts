// A screen's own load (outside the application root's reload): asked again
// whenever its question changes, with only the answer to the latest question
// kept. A failed load keeps the last answer beside the failure.
import { useEffect, useState } from 'react';

export interface LatestLoad<T> {
  /** The last answer received, or the initial value. */
  value: T;
  /** The latest question's failure (any rejection value), or undefined. */
  failure: unknown;
  /** The latest question is not answered yet. */
  loading: boolean;
}

/**
 * `question` names what is asked (equal texts are the same question);
 * `load` asks it. Answers to earlier questions are dropped.
 */
export function useLatestLoad<T>(question: string, load: () => Promise<T>, initial: T): LatestLoad<T> {
  const [state, setState] = useState<{ answered: string | null; value: T; failure: unknown }>({
    answered: null,
    value: initial,
    failure: undefined,
  });

  useEffect(() => {
    let current = true;
    load().then(
      (value) => {
        if (current) setState({ answered: question, value, failure: undefined });
      },
      (failure: unknown) => {
        // A rejection carrying nothing still counts as a failure.
        if (current) setState((last) => ({ answered: question, value: last.value, failure: failure ?? null }));
      },
    );
    return () => {
      current = false;
    };
    // The question alone decides when to ask again; `load` is made anew at every drawing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [question]);

  return { value: state.value, failure: state.failure, loading: state.answered !== question };
}
