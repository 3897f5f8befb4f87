// The idempotency key of a form's submissions. A resubmission after a
// failure goes under the key it went with before, so that a server that
// applied it recognises the repeat and applies it once. A key goes with one
// body: once a submission may have been applied (no answer came, or a
// temporary one), another body goes under a key of its own, for under the
// first key a server that checks its keys would refuse it, and one that does
// not would answer the first body's result as the new one's. After a refusal
// nothing was applied, and the corrected form keeps its key.
import { useRef } from 'react';
import { isRefusal } from './failures';
import { randomUuid } from './uuid';

type Submit = <T>(body: unknown, send: (key: string) => Promise<T>) => Promise<T>;

interface Keys {
  /** The key of the last submission. */
  last: string | null;
  /** Bodies that may have been applied, with the key each went under. */
  sent: Map<string, string>;
}

/** Sends a form's body with `send`, under the key that body may go with. */
export function useSubmissionKey(): Submit {
  const keys = useRef<Keys>({ last: null, sent: new Map() });
  return async (body, send) => {
    const memory = keys.current;
    const text = JSON.stringify(body);
    const spent = new Set(memory.sent.values());
    const key = memory.sent.get(text) ?? (memory.last !== null && !spent.has(memory.last) ? memory.last : randomUuid());
    memory.last = key;
    try {
      return await send(key);
    } catch (failure) {
      if (!isRefusal(failure)) memory.sent.set(text, key);
      throw failure;
    }
  };
}
