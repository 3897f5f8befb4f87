// The application root's state machine with fake effects and fake timers:
// boot, the reload and its guards, the change runner, notices, live updates,
// sign-out and the races between them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../foundation/api';
import type { Connection, SyncStatus } from '../foundation/bridge';
import type { Member, Session } from '../foundation/records';
import { AppController, currentMonth, type AppEffects } from './controller';

const T0 = Date.UTC(2026, 2, 14, 9, 0, 0); // 14 March 2026, 10:00 in Paris

function member(id: string, role = 'admin', name = 'Alice Martin'): Member {
  return { id, name, email: `${id}@example.test`, role, enabled: true, createdAt: 0 };
}

function session(who: Member = member('m-alice'), zone = 'Europe/Paris'): Session {
  return {
    member: who,
    workspace: { id: 'w1', name: 'Atelier Nord', timezone: zone },
    csrf: `csrf-${who.id}`,
    serverNow: T0 / 1000 + 30,
  };
}

interface Request {
  path: string;
  method: string;
  body: unknown;
}

interface Held {
  path: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** Effects whose API answers from `routes`; `hold` keeps matching requests waiting. */
function world(options: { desktop?: boolean; widget?: boolean; local?: boolean; me?: () => Session } = {}) {
  const requests: Request[] = [];
  const held: Held[] = [];
  const holding = new Set<string>();
  let me = options.me ?? (() => session());
  const routes: Record<string, (request: Request) => unknown> = {
    '/setup': () => ({ required: false }),
    '/me': () => me(),
    '/projects': () => [],
    '/members': () => [me().member],
    '/timer': () => ({ timer: null, serverNow: T0 / 1000 + 60 }),
    '/time-entries': () => ({ items: [], total: 0 }),
    '/reports/monthly': () => ({ month: '2026-03', totalSeconds: 0, entryCount: 0, projects: [] }),
    '/notes': () => [],
    '/summaries': () => [],
    '/providers': () => [],
    '/auth/logout': () => ({}),
  };
  const sessionHandlers: (() => void)[] = [];
  const watchers: { change: () => void; connection: (online: boolean) => void; stopped: boolean }[] = [];
  const sync: SyncStatus = { local: Boolean(options.local), offline: false, pending: 0, conflict: '' };
  const connection: Connection = {
    serverUrl: 'https://temps.example.test',
    authenticated: false,
    persistent: true,
    widget: Boolean(options.widget),
    local: Boolean(options.local),
  };
  const effects: AppEffects = {
    isDesktop: Boolean(options.desktop),
    getConnection: vi.fn(async () => ({ ...connection })),
    apiCall: vi.fn((path: string, method = 'GET', body?: unknown) => {
      const request = { path, method, body };
      requests.push(request);
      const bare = path.split('?')[0];
      if (holding.has(bare)) {
        return new Promise((resolve, reject) => held.push({ path: bare, resolve, reject }));
      }
      const route = routes[bare];
      if (!route) return Promise.reject(new ApiError(404, 'Introuvable.'));
      try {
        return Promise.resolve(route(request));
      } catch (error) {
        return Promise.reject(error);
      }
    }),
    setCsrfToken: vi.fn(),
    setClockOffset: vi.fn(),
    watchChanges: vi.fn(async (change: () => void, onConnection: (online: boolean) => void) => {
      const watcher = { change, connection: onConnection, stopped: false };
      watchers.push(watcher);
      return () => {
        watcher.stopped = true;
      };
    }),
    onSessionChanged: vi.fn(async (handler: () => void) => {
      sessionHandlers.push(handler);
      return () => {};
    }),
    toggleWidget: vi.fn(async () => null),
    leavePersonal: vi.fn(async () => undefined),
    clearNativeSession: vi.fn(async () => null),
    getSyncStatus: () => ({ ...sync }),
    clock: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    pageVisible: () => true,
    onVisibilityChange: () => () => {},
  };
  return {
    effects,
    routes,
    requests,
    sync,
    connection,
    watchers,
    setMe(next: () => Session) {
      me = next;
    },
    hold(path: string) {
      holding.add(path);
    },
    /** Lets the held requests of `path` go on, each answered by its route (or rejected with `error`). */
    release(path: string, error?: unknown) {
      holding.delete(path);
      for (const entry of held.filter((candidate) => candidate.path === path)) {
        held.splice(held.indexOf(entry), 1);
        if (error !== undefined) entry.reject(error);
        else entry.resolve(routes[path]({ path, method: 'GET', body: undefined }));
      }
    },
    sessionChanged() {
      for (const handler of sessionHandlers) handler();
    },
    paths: () => requests.map((request) => request.path.split('?')[0]),
  };
}

type World = ReturnType<typeof world>;

/** Lets every pending promise and due timer run. */
async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

async function started(w: World): Promise<AppController> {
  const app = new AppController(w.effects);
  app.start();
  await settle();
  return app;
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('boot', () => {
  it('signs the member in from /me and loads the data once subscribed', async () => {
    const w = world();
    const app = await started(w);
    const state = app.getState();
    expect(state.ready).toBe(true);
    expect(state.session?.member.id).toBe('m-alice');
    expect(state.revision).toBe(1);
    expect(w.effects.setCsrfToken).toHaveBeenLastCalledWith('csrf-m-alice');
    expect(w.effects.watchChanges).toHaveBeenCalledTimes(1);
  });

  it('publishes the server clock’s offset at sign-in and at every reload', async () => {
    const w = world();
    const app = await started(w);
    // /me answers 30 s ahead of the local clock, then /timer 60 s ahead.
    expect(vi.mocked(w.effects.setClockOffset).mock.calls.map(([offset]) => offset)).toEqual([30, 60]);
    expect(app.offset).toBe(60);
  });

  it('asks no /me when the server needs its first set-up', async () => {
    const w = world();
    w.routes['/setup'] = () => ({ required: true });
    const app = await started(w);
    expect(w.paths()).toEqual(['/setup']);
    expect(app.getState()).toMatchObject({ ready: true, setupRequired: true, session: null, bootError: '' });
  });

  it('shows the sign-in screen without a message when /me answers 401', async () => {
    const w = world();
    w.routes['/me'] = () => {
      throw new ApiError(401, 'Connectez-vous.');
    };
    const app = await started(w);
    expect(app.getState()).toMatchObject({ ready: true, session: null, bootError: '', notice: null });
    expect(w.effects.setCsrfToken).toHaveBeenLastCalledWith('');
  });

  it.each([
    ['an error object', () => new ApiError(502, 'Le serveur est indisponible.'), 'Le serveur est indisponible.'],
    ['a bare text', () => 'Requête refusée', 'Le serveur est indisponible. Vérifiez son adresse.'],
  ])('keeps the message of a failed boot (%s)', async (_kind, failure, message) => {
    const w = world();
    w.routes['/setup'] = () => {
      throw failure();
    };
    const app = await started(w);
    expect(app.getState()).toMatchObject({ ready: true, session: null, bootError: message });
  });

  it('drops the former session and its data when a later boot fails', async () => {
    const w = world();
    const app = await started(w);
    expect(app.getState().session).not.toBeNull();
    w.routes['/setup'] = () => {
      throw new Error('Serveur injoignable');
    };
    w.sessionChanged();
    await settle();
    expect(app.getState()).toMatchObject({ ready: true, session: null, bootError: 'Serveur injoignable', revision: 1 });
    expect(app.getState().data.projects).toEqual([]);
    expect(w.watchers[0].stopped).toBe(true);
  });

  it('does not let a reload that waited draw on the sign-in screen after a 401 boot', async () => {
    const w = world();
    const app = await started(w);
    w.hold('/projects');
    void app.refresh();
    await settle();
    w.routes['/me'] = () => {
      throw new ApiError(401, 'Connectez-vous.');
    };
    w.sessionChanged();
    await settle();
    w.routes['/projects'] = () => [{ id: 'p-late', name: 'Tard', archived: false, tasks: [] }];
    w.release('/projects');
    await settle(500);
    expect(app.getState()).toMatchObject({ session: null, notice: null });
    expect(app.getState().data.projects).toEqual([]);
  });

  it('shows the boot screen during every boot after session-changed', async () => {
    const w = world();
    const app = await started(w);
    w.hold('/setup');
    w.sessionChanged();
    await settle();
    expect(app.getState().ready).toBe(false);
    w.release('/setup');
    await settle();
    expect(app.getState().ready).toBe(true);
  });
});

describe('reload', () => {
  it.each([
    [
      'an administrator',
      'admin',
      false,
      [
        '/me',
        '/projects',
        '/members',
        '/timer',
        '/time-entries',
        '/reports/monthly',
        '/notes',
        '/summaries',
        '/providers',
      ],
    ],
    [
      'a contributor (never /members)',
      'contributor',
      false,
      ['/me', '/projects', '/timer', '/time-entries', '/reports/monthly', '/notes', '/summaries', '/providers'],
    ],
    ['the mini timer', 'admin', true, ['/me', '/projects', '/timer']],
  ])('asks what %s needs', async (_who, role, widget, paths) => {
    const w = world({ widget, me: () => session(member('m-1', role)) });
    const app = await started(w);
    expect(w.paths().slice(2)).toEqual(paths);
    const state = app.getState();
    expect(state.revision).toBe(widget ? 0 : 1);
    expect(state.data.loaded).toBe(true);
    if (role === 'contributor') expect(state.data.members.map((m) => m.id)).toEqual(['m-1']);
  });

  it('asks the month of the workspace and the member’s own report', async () => {
    const w = world();
    await started(w);
    const asked = w.requests.map((request) => request.path);
    expect(asked).toContain('/time-entries?memberId=me&month=2026-03');
    expect(asked).toContain('/reports/monthly?month=2026-03&memberIds=m-alice');
  });

  it('runs exactly one more reload, 100 ms after, however many were asked during one', async () => {
    const w = world();
    const app = await started(w);
    w.requests.length = 0;
    w.hold('/me');
    void app.refresh();
    void app.refresh();
    void app.refresh();
    void app.refresh();
    await settle();
    w.release('/me');
    await settle(99);
    expect(w.paths().filter((path) => path === '/me')).toHaveLength(1);
    await settle(1);
    await settle();
    expect(w.paths().filter((path) => path === '/me')).toHaveLength(2);
    await settle(1000);
    expect(w.paths().filter((path) => path === '/me')).toHaveLength(2);
  });

  it.each([
    ['the session still answers', false],
    ['the server ended the session with the change', true],
  ])(
    'keeps the success notice of a change that ends the session (the password’s) over the sign-in screen: %s',
    async (_case, revoked) => {
      const w = world({ desktop: true });
      const app = await started(w);
      const ok = await app.act(async () => {
        if (revoked) {
          w.routes['/me'] = () => {
            throw new ApiError(401, 'Connectez-vous.');
          };
        }
      }, 'Mot de passe changé. Reconnectez-vous.');
      expect(ok).toBe(true);
      app.endedBy();
      expect(app.getState()).toMatchObject({
        session: null,
        notice: { text: 'Mot de passe changé. Reconnectez-vous.', error: false },
      });
      expect(w.effects.clearNativeSession).toHaveBeenCalled();
    },
  );

  it('drops the answers of a reload when the member signs out meanwhile', async () => {
    const w = world();
    const app = await started(w);
    w.hold('/me');
    void app.refresh();
    await settle();
    app.clearSession();
    w.release('/me');
    await settle(1000);
    expect(app.getState()).toMatchObject({ session: null, notice: null, revision: 1 });
  });

  it('forgets only the page when a reload meets a 401; sign-out and signedOut forget natively too', async () => {
    const w = world({ desktop: true });
    const app = await started(w);
    w.routes['/me'] = () => {
      throw new ApiError(401, 'Connectez-vous.');
    };
    await app.refresh();
    expect(app.getState()).toMatchObject({
      session: null,
      notice: { text: 'Votre session a expiré. Reconnectez-vous.', error: true },
    });
    expect(w.effects.clearNativeSession).not.toHaveBeenCalled();

    const again = world({ desktop: true });
    const other = await started(again);
    other.clearSession();
    expect(again.effects.clearNativeSession).toHaveBeenCalledTimes(1);
  });

  it('marks the server offline and keeps the last data when a reload fails otherwise', async () => {
    const w = world();
    w.routes['/projects'] = () => [{ id: 'p1', name: 'Refonte', archived: false, tasks: [] }];
    const app = await started(w);
    w.routes['/notes'] = () => {
      throw 'socket fermé';
    };
    await app.refresh();
    expect(app.getState()).toMatchObject({
      online: false,
      notice: { text: 'Le serveur est indisponible.', error: true },
    });
    expect(app.getState().data.projects).toHaveLength(1);
  });

  it('takes the online state from the engine in the desktop', async () => {
    const w = world({ desktop: true });
    w.sync.offline = true;
    const app = await started(w);
    expect(app.getState().online).toBe(false);
  });

  it('shows the month in Europe/Paris when the workspace zone is unknown to the page', async () => {
    const w = world({ me: () => session(member('m-alice'), 'Mars/Olympus_Mons') });
    const app = await started(w);
    expect(app.getState().session?.workspace.timezone).toBe('Mars/Olympus_Mons');
    expect(currentMonth(app.getState())).toBe('2026-03');
    expect(w.requests.map((request) => request.path)).toContain('/time-entries?memberId=me&month=2026-03');
  });
});

describe('boot races', () => {
  it('loads the data when session-changed signs in before the sign-in answer arrives', async () => {
    const w = world({ desktop: true });
    w.routes['/me'] = () => {
      throw new ApiError(401, 'Connectez-vous.');
    };
    const app = await started(w);
    expect(app.getState().session).toBeNull();

    // The native side keeps the token and announces the new session before
    // the page has the answer of its sign-in.
    w.routes['/me'] = () => session();
    w.routes['/projects'] = () => [{ id: 'p1', name: 'Refonte', archived: false, tasks: [] }];
    w.hold('/projects');
    w.sessionChanged();
    await settle();
    expect(app.getState().session?.member.id).toBe('m-alice');
    app.signedIn(session());
    w.release('/projects');
    await settle(500);
    expect(app.getState().data.projects.map((project) => project.id)).toEqual(['p1']);
    expect(app.getState().revision).toBeGreaterThanOrEqual(1);
  });

  it('loads the new member’s data when another window signs in while a reload waits', async () => {
    const w = world({ desktop: true });
    const app = await started(w);
    w.hold('/projects');
    void app.refresh();
    await settle();
    // Another window signs out and in as someone else: session-changed here.
    const bob = member('m-bob', 'manager', 'Bob Leroy');
    w.setMe(() => session(bob));
    w.sessionChanged();
    await settle();
    expect(app.getState().session?.member.id).toBe('m-bob');
    w.routes['/projects'] = () => [{ id: 'p-bob', name: 'Support', archived: false, tasks: [] }];
    w.release('/projects');
    await settle(500);
    expect(app.getState().data.projects.map((project) => project.id)).toEqual(['p-bob']);
    expect(app.getState().data.members.map((m) => m.id)).toEqual(['m-bob']);
  });
});

describe('another member or space', () => {
  it('shows nothing of the former one while the first reload of the new one waits', async () => {
    const w = world({ desktop: true });
    w.routes['/projects'] = () => [{ id: 'p-team', name: 'Refonte', archived: false, tasks: [] }];
    w.routes['/timer'] = () => ({
      timer: { id: 't-alice', state: 'running', version: 1, segments: [] },
      serverNow: T0 / 1000 + 60,
    });
    const app = await started(w);
    expect(app.getState().data.timer?.id).toBe('t-alice');
    expect(app.getState().data.projects).toHaveLength(1);
    app.open('Nouvelle note de travail', null);
    // The personal space turned on in another window: "/me" answers its member.
    w.hold('/timer');
    w.setMe(() => session(member('m-local', 'admin', 'Moi')));
    w.sessionChanged();
    await settle();
    expect(app.getState().session?.member.id).toBe('m-local');
    expect(app.getState().data.timer).toBeNull();
    expect(app.getState().data.projects).toEqual([]);
    expect(app.getState().dialog).toBeNull();
    // The empty lists are not the new member's data: the screens are told so until it answers.
    expect(app.getState().data.loaded).toBe(false);
    w.release('/timer');
    await settle();
    expect(app.getState().data.loaded).toBe(true);
  });

  it('keeps the data shown when the same member boots again', async () => {
    const w = world({ desktop: true });
    w.routes['/projects'] = () => [{ id: 'p-team', name: 'Refonte', archived: false, tasks: [] }];
    const app = await started(w);
    const projects = app.getState().data.projects;
    expect(projects).toHaveLength(1);
    w.hold('/projects');
    w.sessionChanged();
    await settle();
    expect(app.getState().data.projects).toBe(projects);
    expect(app.getState().data.loaded).toBe(true);
  });
});

describe('live updates', () => {
  it('reloads once, 180 ms after the last of a burst of changes', async () => {
    const w = world();
    await started(w);
    w.requests.length = 0;
    const watcher = w.watchers[0];
    watcher.change();
    await settle(100);
    watcher.change();
    await settle(179);
    expect(w.paths()).toEqual([]);
    await settle(1);
    expect(w.paths().filter((path) => path === '/me')).toHaveLength(1);
  });

  it('follows the connection and reloads on a loss', async () => {
    const w = world();
    const app = await started(w);
    w.requests.length = 0;
    w.watchers[0].connection(false);
    expect(app.getState().online).toBe(false);
    await settle(180);
    expect(w.paths()).toContain('/me');
  });

  it('goes offline without a message when the subscription cannot start', async () => {
    const w = world();
    const app = await started(w);
    vi.mocked(w.effects.watchChanges).mockRejectedValueOnce('Connectez-vous pour synchroniser le chronomètre.');
    // Another member: a new subscription, whose reload is still waiting.
    w.hold('/me');
    app.signedIn(session(member('m-bob', 'manager', 'Bob Leroy')));
    await settle();
    expect(app.getState()).toMatchObject({ online: false, notice: null });
  });

  it('starts again, with a reload, when the workspace date passes into a new month', async () => {
    vi.setSystemTime(Date.UTC(2026, 2, 31, 21, 58, 0)); // 22:58 in Paris (summer time: 23:58)
    const w = world({ me: () => ({ ...session(), serverNow: Date.UTC(2026, 2, 31, 21, 58, 0) / 1000 }) });
    w.routes['/timer'] = () => ({ timer: null, serverNow: Date.now() / 1000 });
    const app = await started(w);
    expect(currentMonth(app.getState())).toBe('2026-03');
    w.requests.length = 0;
    await settle(60_000);
    await settle(60_000);
    expect(currentMonth(app.getState())).toBe('2026-04');
    expect(w.watchers[0].stopped).toBe(true);
    expect(w.watchers).toHaveLength(2);
    expect(w.requests.map((request) => request.path)).toContain('/time-entries?memberId=me&month=2026-04');
  });
});

describe('act', () => {
  it('answers after the reload and shows the success text, which vanishes after 6.5 s', async () => {
    const w = world();
    const app = await started(w);
    w.requests.length = 0;
    const done = await app.act(async () => {}, 'Temps enregistré.');
    expect(done).toBe(true);
    expect(w.paths()).toContain('/me');
    expect(app.getState().notice).toEqual({ text: 'Temps enregistré.', error: false });
    await settle(6_499);
    expect(app.getState().notice).not.toBeNull();
    await settle(1);
    expect(app.getState().notice).toBeNull();
  });

  it('answers only once its reload is done, also when that reload was queued behind another', async () => {
    const w = world();
    const app = await started(w);
    w.hold('/me');
    void app.refresh();
    await settle();
    let answered = false;
    void app
      .act(async () => {})
      .then(() => {
        answered = true;
      });
    await settle();
    w.routes['/projects'] = () => [{ id: 'p-new', name: 'Nouveau', archived: false, tasks: [] }];
    w.release('/me'); // the first reload ends; the queued one starts 100 ms later
    w.hold('/me');
    await settle(150);
    expect(answered).toBe(false);
    w.release('/me');
    await settle();
    expect(answered).toBe(true);
    expect(app.getState().data.projects.map((project) => project.id)).toEqual(['p-new']);
  });

  it('ignores a second change while one runs, and marks pending', async () => {
    const w = world();
    const app = await started(w);
    let finish!: () => void;
    const first = app.act(() => new Promise<void>((resolve) => (finish = resolve)));
    expect(app.getState().pending).toBe(true);
    expect(await app.act(async () => {})).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(app.getState().pending).toBe(false);
  });

  it('lets a concurrent change run beside another without touching pending', async () => {
    const w = world();
    const app = await started(w);
    let finish!: () => void;
    const first = app.act(() => new Promise<void>((resolve) => (finish = resolve)));
    expect(await app.act(async () => {}, undefined, true)).toBe(true);
    expect(app.getState().pending).toBe(true);
    finish();
    await first;
  });

  it.each([
    ['an error object', new ApiError(400, 'Ce projet est archivé.'), 'Ce projet est archivé.'],
    ['a bare text', 'Requête Corvalen invalide.', 'Requête Corvalen invalide.'],
  ])('shows a failure (%s) until it is replaced', async (_kind, failure, text) => {
    const w = world();
    const app = await started(w);
    expect(await app.act(() => Promise.reject(failure))).toBe(false);
    await settle(10_000);
    expect(app.getState().notice).toEqual({ text, error: true });
  });

  it('reloads after a stale version (409)', async () => {
    const w = world();
    const app = await started(w);
    w.requests.length = 0;
    expect(await app.act(() => Promise.reject(new ApiError(409, 'Ce temps a changé.')))).toBe(false);
    expect(w.paths()).toContain('/me');
  });

  it('refuses changes in a browser that lost the server, but not in the desktop', async () => {
    for (const desktop of [false, true]) {
      const w = world({ desktop });
      const app = await started(w);
      w.watchers[0].connection(false);
      const operation = vi.fn(async () => {});
      const done = await app.act(operation);
      expect(done).toBe(desktop);
      expect(operation).toHaveBeenCalledTimes(desktop ? 1 : 0);
      if (!desktop) {
        expect(app.getState().notice?.text).toBe(
          'La connexion est interrompue. Actualisez avant de modifier vos données.',
        );
      }
    }
  });
});

describe('notices that report a condition', () => {
  const unreachable = () => {
    throw 'socket fermé';
  };
  const expired = () => {
    throw new ApiError(401, 'Connectez-vous.');
  };

  // Each condition is met, then ended; its notice goes with it.
  it.each([
    {
      condition: 'an expired session, ended by a sign-in',
      notice: 'Votre session a expiré. Reconnectez-vous.',
      meet: async (w: World, app: AppController) => {
        w.routes['/me'] = expired;
        await app.refresh();
      },
      end: async (w: World, app: AppController) => {
        w.routes['/me'] = () => session();
        app.signedIn(session());
        await settle();
      },
    },
    {
      condition: 'a server out of reach, ended by a reload that answered',
      notice: 'Le serveur est indisponible.',
      meet: async (w: World, app: AppController) => {
        w.routes['/notes'] = unreachable;
        await app.refresh();
      },
      end: async (w: World, app: AppController) => {
        w.routes['/notes'] = () => [];
        await app.refresh();
      },
    },
    {
      condition: 'a change refused while the connection is lost, ended by a reload that answered',
      notice: 'La connexion est interrompue. Actualisez avant de modifier vos données.',
      meet: async (w: World, app: AppController) => {
        w.watchers[0].connection(false);
        await app.act(async () => {});
      },
      end: async (_w: World, app: AppController) => {
        await app.refresh();
      },
    },
  ])('clears the notice of $condition', async ({ notice, meet, end }) => {
    const w = world();
    const app = await started(w);
    await meet(w, app);
    expect(app.getState().notice).toMatchObject({ text: notice, error: true });
    await end(w, app);
    expect(app.getState().notice).toBeNull();
    expect(app.getState().session).not.toBeNull();
  });

  it('keeps the failure of a change through later reloads and sign-ins, until closed or replaced', async () => {
    const w = world();
    const app = await started(w);
    await app.act(() => Promise.reject(new ApiError(422, 'Ce projet est archivé.')));
    await app.refresh();
    app.signedIn(session());
    await settle(1000);
    expect(app.getState().notice).toMatchObject({ text: 'Ce projet est archivé.', error: true });
  });

  it('keeps a newer notice when the condition of an older one ends', async () => {
    const w = world();
    const app = await started(w);
    w.routes['/notes'] = unreachable;
    await app.refresh();
    app.showNotice({ text: 'La fenêtre compacte n’a pas pu être ouverte.', error: true });
    w.routes['/notes'] = () => [];
    await app.refresh();
    expect(app.getState().notice?.text).toBe('La fenêtre compacte n’a pas pu être ouverte.');
  });
});

describe('sign-out', () => {
  it('posts /auth/logout and forgets the session without a reload', async () => {
    const w = world({ desktop: true });
    const app = await started(w);
    w.requests.length = 0;
    await app.signOut();
    expect(w.requests).toEqual([{ path: '/auth/logout', method: 'POST', body: {} }]);
    expect(app.getState().session).toBeNull();
    expect(w.effects.clearNativeSession).toHaveBeenCalledTimes(1);
  });

  it('counts a sign-out answered 401 as signed out', async () => {
    const w = world();
    w.routes['/auth/logout'] = () => {
      throw new ApiError(401, 'Connectez-vous.');
    };
    const app = await started(w);
    await app.signOut();
    expect(app.getState()).toMatchObject({ session: null, notice: null });
  });

  it('stays signed in with the message when the sign-out fails', async () => {
    const w = world();
    w.routes['/auth/logout'] = () => {
      throw new ApiError(500, 'Erreur simulée du serveur.');
    };
    const app = await started(w);
    await app.signOut();
    expect(app.getState()).toMatchObject({ notice: { text: 'Erreur simulée du serveur.', error: true } });
    expect(app.getState().session).not.toBeNull();
  });

  it('leaves the personal space without any request and boots again', async () => {
    const w = world({ desktop: true, local: true });
    const app = await started(w);
    w.requests.length = 0;
    await app.signOut();
    expect(w.effects.leavePersonal).toHaveBeenCalledTimes(1);
    expect(w.paths()[0]).toBe('/setup');
    expect(w.paths()).not.toContain('/auth/logout');
  });
});

describe('dialog and mini timer', () => {
  it('opening a dialog clears the notice; closing removes it', async () => {
    const w = world();
    const app = await started(w);
    app.showNotice({ text: 'Erreur', error: true });
    app.open('Ajouter un temps', 'contenu');
    expect(app.getState()).toMatchObject({ notice: null, dialog: { title: 'Ajouter un temps', content: 'contenu' } });
    app.close();
    expect(app.getState().dialog).toBeNull();
  });

  it('toggles the desktop window and shows its refusal as text', async () => {
    const w = world({ desktop: true });
    vi.mocked(w.effects.toggleWidget).mockRejectedValueOnce('Fenêtre indisponible.');
    const app = await started(w);
    await app.openMiniTimer();
    expect(app.getState().notice).toEqual({ text: 'Fenêtre indisponible.', error: true });
  });

  it('opens one picture-in-picture window and focuses it on a second click', async () => {
    const w = world();
    const listeners: Record<string, () => void> = {};
    const pip = {
      focus: vi.fn(),
      addEventListener: (name: string, handler: () => void) => (listeners[name] = handler),
    } as unknown as Window;
    w.effects.openPictureInPicture = vi.fn(async () => pip);
    const app = await started(w);
    await app.openMiniTimer();
    await app.openMiniTimer();
    expect(w.effects.openPictureInPicture).toHaveBeenCalledTimes(1);
    expect(pip.focus).toHaveBeenCalledTimes(1);
    listeners.pagehide();
    expect(app.getState().pipWindow).toBeNull();
  });
});
