// Test kit for screens in jsdom: a stand-in for the application root (the
// change runner, the one dialog, the notice and the reload counter) and a
// fake server behind the browser's `fetch`, which records every request.
import { useState, type ReactNode } from 'react';
import { vi } from 'vitest';
import { PendingContext, type Actions } from '../foundation/actions';
import { Dialog } from '../foundation/elements';

export interface Sent {
  method: string;
  path: string;
  body: unknown;
}

/** An answer: a value (status 200), or { status, body } for anything else. */
export type Answer = unknown;
export type Route = (sent: Sent) => Answer | Promise<Answer>;

export class Reply {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {}
}

/**
 * Replaces `fetch`: "METHOD /path" (below /api/v1, query included) picks the
 * route; a missing route answers 404. `sent` lists every request in order.
 */
export function fakeFetch(routes: Record<string, Route>) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (input: string, init: RequestInit = {}) => {
    const path = String(input).replace(/^\/api\/v1/, '');
    const method = init.method ?? 'GET';
    const request: Sent = { method, path, body: init.body === undefined ? undefined : JSON.parse(String(init.body)) };
    sent.push(request);
    const route = routes[`${method} ${path}`];
    const answer = route ? await route(request) : new Reply(404, { message: 'Introuvable.' });
    const reply = answer instanceof Reply ? answer : new Reply(200, answer ?? null);
    return new Response(JSON.stringify(reply.body), { status: reply.status });
  });
  vi.stubGlobal('fetch', fetch);
  return { sent, fetch, changes: () => sent.filter((request) => request.method !== 'GET') };
}

export interface HostProbe {
  notices: { text: string; error: boolean }[];
  acts: number;
}

type HostChildren = (actions: Actions, revision: number) => ReactNode;

/**
 * A stand-in for the application root, with its probe. Its `act` runs the
 * change, then a reload (the revision goes up and the screen is drawn
 * again), then the success notice; a failure shows its message and keeps the
 * dialog open. As the root, it reports `pending` while a change that is not
 * concurrent runs, to the screen and to the dialog's content.
 */
export function createHost(): { probe: HostProbe; Host: (props: { children: HostChildren }) => ReactNode } {
  const probe: HostProbe = { notices: [], acts: 0 };
  let busy = false;

  function Host({ children }: { children: HostChildren }) {
    const [dialog, setDialog] = useState<{ title: string; content: ReactNode } | null>(null);
    const [notice, setNotice] = useState<{ text: string; error: boolean } | null>(null);
    const [revision, setRevision] = useState(0);
    const [pending, setPending] = useState(false);

    const show = (next: { text: string; error: boolean } | null) => {
      if (next) probe.notices.push(next);
      setNotice(next);
    };

    const actions: Actions = {
      pending,
      act: async (operation, success, concurrent = false) => {
        if (!concurrent) {
          if (busy) return false;
          busy = true;
          setPending(true);
        }
        probe.acts += 1;
        show(null);
        try {
          await operation();
          setRevision((value) => value + 1);
          if (success) show({ text: success, error: false });
          return true;
        } catch (error) {
          show({ text: error instanceof Error ? error.message : String(error), error: true });
          return false;
        } finally {
          if (!concurrent) {
            busy = false;
            setPending(false);
          }
        }
      },
      refresh: async () => setRevision((value) => value + 1),
      open: (title, content) => {
        show(null);
        setDialog({ title, content });
      },
      close: () => setDialog(null),
    };

    return (
      <>
        {notice && <p data-testid={notice.error ? 'error-notice' : 'success-notice'}>{notice.text}</p>}
        {children(actions, revision)}
        {dialog && (
          <Dialog title={dialog.title} close={actions.close}>
            <PendingContext.Provider value={pending}>{dialog.content}</PendingContext.Provider>
          </Dialog>
        )}
      </>
    );
  }

  return { probe, Host };
}

/** jsdom has the dialog element without its modal behaviour: a minimal stand-in. */
export function installDialogPolyfill(): void {
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & Record<string, unknown>;
  proto.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  proto.close ??= function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute('open');
    this.dispatchEvent(new Event('close'));
  };
}

/** Actions whose `act` runs the operation and answers like the root: true on success; `opened` lists the dialogs. */
export function fakeActions() {
  const opened: { title: ReactNode; content: ReactNode }[] = [];
  const actions = {
    act: vi.fn(async (operation: () => Promise<unknown>, _success?: string, _concurrent?: boolean) => {
      try {
        await operation();
        return true;
      } catch {
        return false;
      }
    }),
    pending: false,
    refresh: vi.fn(async () => {}),
    open: vi.fn((title: ReactNode, content: ReactNode) => {
      opened.push({ title, content });
    }),
    close: vi.fn(),
  } satisfies Actions;
  return { actions, opened };
}
