// Random sequences of what a member does with two windows open on one team
// store, and of what the network and the member's phone do meanwhile,
// followed by the checks that matter: every change recorded on the computer
// reaches the server exactly once, in the form it was last recorded, unless
// the phone changed the entry first or the member set it aside after a
// conflict the phone caused; no other conflict appears; no older state of a
// timer is sent after a later one; every key goes with one body each time it
// is sent; a stopped timer never runs again on the computer; and both
// windows end with what the server holds.
//
// Each window acts as its screens do: from its own view of the timer (what
// its last reload or its last action answered), so it may act on a version
// the other window has already moved past and be refused locally. Both
// windows may act in the same instant; stops come within the first second
// (a timer removed as empty); answers are lost after the server applied the
// change, held back while the member goes on, or never sent while the server
// is away. The phone starts and stops its own timer and stops the member's,
// so that the server refuses an upload for a while (another timer runs) or
// for good (the entry changed there). The same sequence runs against the
// in-memory server and against the stand-in over real HTTP (see `Backend`).
import { expect } from 'vitest';
import { LocalStoreError } from '../../engine/context';
import { dateInTimeZone } from '../../engine/time';
import type { Engine } from '../../engine';
import type { ApiRequest, TimeEntry } from '../../foundation/records';
import type { LocalDocument, PendingMutation } from '../../engine/types';
import type { FakeNativeStore } from './fake-native';
import { SERVER_MESSAGES } from './fake-server';
import { random } from './random';

/** An entry as the server holds it, as far as these checks compare it. */
export interface HeldEntry {
  id: string;
  kind: string;
  state: string;
  seconds: number;
  version: number;
  description: string;
  projectId: string;
  taskId: string | null;
  workDate: string | null;
  segments: { startedAt: number; endedAt: number | null }[];
}

/** What the member's phone did on the server. */
export interface PhoneAction {
  /** How the step reads in the log. */
  line: string;
  /** The timer it started. */
  started?: string;
  /** The timer it stopped (its own, or the one the computer started). */
  stopped?: string;
}

/** What a sequence runs against: the windows, their store and a server. */
export interface Backend {
  store: FakeNativeStore;
  windows: Engine[];
  apiFetch: ApiRequest;
  /** The computer's clock, in ms. */
  now(): number;
  /** The server's clock minus the computer's, in whole seconds. */
  serverOffset: number;
  projects: { site: string; support: string; task: string };
  /** Moves the computer's clock and the server's together. */
  advance(seconds: number): Promise<void>;
  setUp(up: boolean): Promise<void>;
  isUp(): boolean;
  /**
   * The member's phone, on a network of its own: stops the server's active
   * timer, or starts one of its own when none runs.
   */
  phone(next: () => number): Promise<PhoneAction>;
  /** Adds one random fault of the network or the server; answers how it reads in the log. */
  fault(next: () => number): Promise<string>;
  clearFaults(): Promise<void>;
  /** Lets whatever the backend still has in flight arrive. */
  settle(rounds: number): Promise<void>;
  /** The member's entries on the server, whatever their state. */
  serverEntries(): HeldEntry[];
  /** The server's entry made from a local manual entry, by its local id. */
  importedAs(localId: string): string | undefined;
  /** The uploads the server saw, for the failure report. */
  uploads(): string[];
  /** The uploads the server received (both routes), in the order they were sent. */
  syncUploads(): SyncUpload[];
}

type Step = () => Promise<string>;

/**
 * What a window shows of the timer. As in the page, a reload or an action
 * that started earlier than the one shown never replaces it.
 */
interface WindowView {
  timer: TimeEntry | null;
  shownFrom: number;
}

function recorded(entry: HeldEntry | TimeEntry) {
  const { kind, state, seconds, description, projectId, taskId, workDate, segments } = entry;
  return { kind, state, seconds, description, projectId, taskId, workDate, segments };
}

function closedSeconds(entry: TimeEntry): number {
  return entry.segments.reduce((sum, s) => sum + (s.endedAt === null ? 0 : s.endedAt - s.startedAt), 0);
}

/** A timer still counting or paused, in whatever record holds it. */
export function isActive(value: unknown): value is TimeEntry {
  const state = (value as { state?: unknown } | null)?.state;
  return state === 'running' || state === 'paused';
}

function isStopped(entry: { state: string }): boolean {
  return entry.state === 'finished' || entry.state === 'deleted';
}

/**
 * An upload as sent: its route, key and body, and whether the server took it
 * (applied now or before). A timer's body holds `baseVersion` and `entry`.
 */
export interface SyncUpload {
  path: '/sync/time-entry' | '/sync/import';
  key: string;
  body: { baseVersion?: number | null; entry?: TimeEntry; localId?: string };
  taken: boolean;
}

/** The same value whatever the order of the keys of its objects. */
function sameValueText(value: unknown): string {
  return JSON.stringify(value, (_key, inner: unknown) =>
    inner && typeof inner === 'object' && !Array.isArray(inner)
      ? Object.fromEntries(Object.entries(inner as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : 1)))
      : inner,
  );
}

/** The workspace's month of an instant (epoch seconds). */
function monthAt(seconds: number): string {
  return dateInTimeZone(seconds, 'Europe/Paris').slice(0, 7);
}

/** The month of the workspace's "now" on the server, for the reload's page of entries. */
function serverMonth(backend: Backend): string {
  return monthAt(Math.floor(backend.now() / 1000) + backend.serverOffset);
}

/** The months in which the server holds time of the member's, as its times pages list them. */
function monthsHeld(backend: Backend): string[] {
  const months = new Set<string>();
  for (const entry of backend.serverEntries()) {
    if (entry.state === 'deleted') continue;
    if (entry.workDate) months.add(entry.workDate.slice(0, 7));
    for (const segment of entry.segments) months.add(monthAt(segment.startedAt));
  }
  return [...months];
}

export interface SequenceOptions {
  steps: number;
  /** Reads of the store that wait a few turns, so that the windows interleave between read and write. */
  slowReads?: boolean;
  /**
   * Windows reload as the pages do: after each change they make, and a
   * moment after every announced change of the store, whoever made it.
   */
  reloadsOnChange?: boolean;
}

/**
 * Runs one random sequence on `backend` and checks it; throws with the
 * sequence's log when a check fails. The backend is signed in and its team
 * store holds the member's session and projects.
 */
export async function runTwoWindows(seed: number, backend: Backend, options: SequenceOptions): Promise<void> {
  const next = random(seed);
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)];
  const log: string[] = [];
  const unexpected: string[] = [];
  const background: Promise<unknown>[] = [];
  const views: WindowView[] = backend.windows.map(() => ({ timer: null, shownFrom: 0 }));
  let started = 0;
  const show = (w: number, since: number, timer: unknown) => {
    if (since < views[w].shownFrom) return;
    views[w] = { timer: isActive(timer) ? (JSON.parse(JSON.stringify(timer)) as TimeEntry) : null, shownFrom: since };
  };
  const keys: string[] = [];
  const forms = new Map<string, Record<string, unknown>>();
  let counter = 0;
  const { apiFetch, store } = backend;
  const engine = (w: number) => backend.windows[w];
  const team = () => store.peek(false) as LocalDocument;

  if (options.slowReads) {
    store.afterRead = async () => {
      const rounds = Math.floor(next() * 3);
      for (let i = 0; i < rounds; i += 1) await new Promise<void>((resolve) => setImmediate(resolve));
    };
  }

  /** What the reload of a window asks (the mini timer asks the first three only). */
  const reload = async (w: number, main = false): Promise<string> => {
    const mini = !main && next() < 0.3;
    const since = (started += 1);
    const requests = [
      engine(w).nativeRequest(apiFetch, '/me'),
      engine(w).nativeRequest(apiFetch, '/projects'),
      engine(w).nativeRequest(apiFetch, '/timer'),
    ];
    if (!mini)
      requests.push(engine(w).nativeRequest(apiFetch, `/time-entries?memberId=me&month=${serverMonth(backend)}`));
    const outcomes = await Promise.allSettled(requests);
    const timer = outcomes[2];
    for (const outcome of outcomes) {
      if (outcome.status === 'rejected' && outcome.reason instanceof LocalStoreError)
        unexpected.push(`w${w} reload: ${outcome.reason.message}`);
    }
    if (timer.status === 'fulfilled') {
      show(w, since, (timer.value as { timer?: unknown } | null)?.timer);
      return `w${w} reloads${mini ? ' (mini)' : ''}`;
    }
    return `w${w} reloads${mini ? ' (mini)' : ''} (failed)`;
  };

  /**
   * A change a screen asks for; a local refusal is part of the game, a store
   * failure is not. As the page's action runner does, the window reloads
   * before the change counts as done.
   */
  const ask = async (w: number, label: string, request: () => Promise<unknown>): Promise<string> => {
    try {
      await request();
    } catch (error) {
      if (error instanceof LocalStoreError) unexpected.push(`${label}: ${error.message}`);
      return `${label} (refused)`;
    }
    if (options.reloadsOnChange && next() < 0.7) return `${label} ${await reload(w)}`;
    return label;
  };

  /** A timer button as the window shows it: start when it shows none, otherwise pause, resume or stop. */
  const timerAction = (w: number): Step => {
    const shown = views[w].timer;
    // Now and then a press on a screen that has not caught up yet.
    const stale = next() < 0.12;
    let action: string;
    if (!shown) action = stale ? pick(['pause', 'stop']) : 'start';
    else if (stale) action = 'start';
    else if (shown.state === 'running') action = pick(['pause', 'stop', 'stop']);
    else action = pick(['resume', 'stop']);
    if (action === 'start') {
      const projectId = pick([backend.projects.site, backend.projects.support]);
      const taskId = projectId === backend.projects.site && next() < 0.2 ? backend.projects.task : null;
      const number = (counter += 1);
      const body = { projectId, taskId, description: `travail ${number}` };
      return () =>
        ask(w, `w${w} start #${number}`, async () => {
          const since = (started += 1);
          show(w, since, await engine(w).nativeRequest(apiFetch, '/timer/start', 'POST', body));
        });
    }
    const version = shown?.version ?? 1;
    return () =>
      ask(w, `w${w} ${action} v${version}`, async () => {
        const since = (started += 1);
        show(w, since, await engine(w).nativeRequest(apiFetch, `/timer/${action}`, 'POST', { version }));
      });
  };

  const duration = (w: number): Step => {
    const now = Math.floor(backend.now() / 1000) + backend.serverOffset - 1;
    // A form sends the same body again under its key (a double submission).
    const repeat = keys.length > 0 && next() < 0.15 ? pick(keys) : null;
    const key = repeat ?? `manual-${(counter += 1)}`;
    const body = forms.get(key) ?? {
      projectId: pick([backend.projects.site, backend.projects.support]),
      kind: 'duration',
      workDate: dateInTimeZone(now - pick([0, 86_400]), 'Europe/Paris'),
      duration: pick(['15 min', '1h', '2h30']),
      description: 'saisie',
    };
    keys.push(key);
    forms.set(key, body);
    return () =>
      ask(w, `w${w} manual ${key}`, () => engine(w).nativeRequest(apiFetch, '/time-entries', 'POST', body, key));
  };

  const interval = (w: number): Step => {
    // Half-hour slots two days back: far from the timers, and some taken twice.
    const start = Math.floor(backend.now() / 1000) + backend.serverOffset - 2 * 86_400 - Math.floor(next() * 30) * 1800;
    const key = `interval-${(counter += 1)}`;
    const allowOverlap = next() < 0.3;
    const body = {
      projectId: backend.projects.site,
      kind: 'interval',
      startedAt: new Date(start * 1000).toISOString(),
      endedAt: new Date((start + 1800) * 1000).toISOString(),
      allowOverlap,
    };
    return () =>
      ask(w, `w${w} interval ${key}${allowOverlap ? ' overlap' : ''}`, () =>
        engine(w).nativeRequest(apiFetch, '/time-entries', 'POST', body, key),
      );
  };

  /** A meeting entered inside the timer's running pause: the pause must reach the server first. */
  const meeting = (w: number): Step => {
    const doc = team();
    const active = doc.entries.find((entry) => entry.state === 'running' || entry.state === 'paused');
    const pausedAt = active?.state === 'paused' ? (active.segments.at(-1)?.endedAt ?? null) : null;
    const now = Math.floor(backend.now() / 1000 + doc.offset);
    if (pausedAt === null || now - pausedAt < 2) return async () => `w${w} meeting: no pause`;
    const start = pausedAt + Math.floor(next() * ((now - pausedAt) / 2));
    const end = Math.min(now, start + 1 + Math.floor(next() * (now - start)));
    const key = `meeting-${(counter += 1)}`;
    const body = {
      projectId: backend.projects.support,
      kind: 'interval',
      startedAt: new Date(start * 1000).toISOString(),
      endedAt: new Date(end * 1000).toISOString(),
      description: 'réunion',
    };
    return () =>
      ask(w, `w${w} meeting ${key}`, () => engine(w).nativeRequest(apiFetch, '/time-entries', 'POST', body, key));
  };

  const flushInBackground =
    (w: number): Step =>
    async () => {
      // A pass left running while the member goes on: its answers may arrive
      // long after other changes were made.
      background.push(
        engine(w)
          .flush(apiFetch)
          .catch((error: unknown) => {
            if (error instanceof LocalStoreError) unexpected.push(`w${w} flush: ${error.message}`);
          }),
      );
      return `w${w} flush in the background`;
    };

  const flushBoth: Step = async () => {
    const results = await Promise.allSettled(backend.windows.map((window) => window.flush(apiFetch)));
    for (const outcome of results) {
      if (outcome.status === 'rejected' && outcome.reason instanceof LocalStoreError)
        unexpected.push(`flush: ${outcome.reason.message}`);
    }
    return 'both windows flush';
  };

  // Every announced change makes each window reload a moment later, once
  // for a burst, while whatever else runs goes on.
  const scheduled = new Set<number>();
  const reloadSoon = () => {
    for (const w of [0, 1]) {
      if (scheduled.has(w)) continue;
      scheduled.add(w);
      const delay = Math.floor(next() * 6);
      background.push(
        backend.settle(delay).then(async () => {
          scheduled.delete(w);
          await reload(w);
        }),
      );
    }
  };

  /** What the phone did, with the number of store writes made before it. */
  const phoneLog: (PhoneAction & { at: number })[] = [];
  const phoneStep: Step = async () => {
    const action = await backend.phone(next);
    phoneLog.push({ ...action, at: store.history.length });
    // The server announces the change on its event stream: both windows reload.
    if (options.reloadsOnChange) reloadSoon();
    return action.line;
  };

  /** The synchronisation panel's button, which the member only sees with a conflict stored. */
  const archive =
    (w: number): Step =>
    async () => {
      if (team().conflict === '') return `w${w} sync panel: no conflict`;
      return ask(w, `w${w} archives the conflict`, () => engine(w).archiveConflict());
    };

  const window = () => pick([0, 1]);
  /** Ways a step starts, with their weights: each makes the step to run. */
  const choices: [number, () => Step[]][] = [
    [12, () => [timerAction(window())]],
    // Both windows press a timer button in the same instant.
    [4, () => [timerAction(0), timerAction(1)]],
    // A press followed by a stop within the same second (a timer removed as empty).
    [
      2,
      () => {
        const w = window();
        return [async () => `${await timerAction(w)()} | ${await timerAction(w)()}`];
      },
    ],
    [3, () => [duration(window())]],
    [2, () => [interval(window())]],
    [2, () => [meeting(window())]],
    [5, () => [async () => reload(window())]],
    [2, () => [async () => reload(0), async () => reload(1)]],
    [2, () => [flushInBackground(window())]],
    [2, () => [flushBoth]],
    [3, () => [phoneStep]],
    [1, () => [archive(window())]],
    [
      3,
      () => [
        async () => {
          await backend.setUp(!backend.isUp());
          return backend.isUp() ? 'server back' : 'server away';
        },
      ],
    ],
    [4, () => [async () => `fault ${await backend.fault(next)}`]],
    [
      4,
      () => [
        async () => {
          const seconds = pick([0.3, 0.6, 1, 7, 60, 300, 3600]);
          await backend.advance(seconds);
          return `+${seconds} s`;
        },
      ],
    ],
  ];
  const total = choices.reduce((sum, [weight]) => sum + weight, 0);
  const chooseSteps = (): Step[] => {
    let roll = next() * total;
    for (const [weight, make] of choices) {
      roll -= weight;
      if (roll < 0) return make();
    }
    return [];
  };

  const stopListening = options.reloadsOnChange
    ? store.listen((event) => {
        if (event.event === 'local-change') reloadSoon();
      })
    : () => undefined;

  const initial = team();
  store.keepHistory = true;
  store.history.length = 0;
  try {
    await reload(0);
    await reload(1);
    for (let step = 0; step < options.steps; step += 1) {
      const steps = chooseSteps();
      const lines = await Promise.all(steps.map((run) => run()));
      log.push(lines.join(' & '));
      await backend.settle(Math.floor(next() * 4));
    }

    // The network comes back for good; both windows upload until done.
    await backend.setUp(true);
    await backend.clearFaults();
    while (background.length > 0) await Promise.all(background.splice(0));
    await backend.settle(100);
    let outcomes: string[] = [];
    for (let round = 0; round < 10; round += 1) {
      outcomes = (await Promise.all(backend.windows.map((window) => window.flush(apiFetch)))).map(
        (result) => result.outcome,
      );
      if (outcomes.every((outcome) => outcome === 'done')) break;
      // A conflict the phone caused: the member settles it in the
      // synchronisation panel, which asks to stop a running timer first.
      const doc = team();
      if (doc.conflict === '') continue;
      const active = doc.entries.find(isActive);
      if (active?.state === 'running' && doc.pending.some((item) => item.entry.id === active.id)) {
        const body = { version: active.version };
        log.push(
          await ask(0, `w0 stop v${active.version}`, () =>
            engine(0).nativeRequest(apiFetch, '/timer/stop', 'POST', body),
          ),
        );
      } else {
        log.push(await ask(0, 'w0 archives the conflict', () => engine(0).archiveConflict()));
      }
      while (background.length > 0) await Promise.all(background.splice(0));
    }
    while (background.length > 0) await Promise.all(background.splice(0));
    // The main window's reload: the mini timer's leaves the month's entries out.
    for (const w of [0, 1]) await reload(w, true);
    // An upload on its way while the member set the queue aside reaches the
    // server without coming back into the computer's copy: the member finds
    // it on the times page of its month.
    if (team().archives.length > 0) {
      for (const month of monthsHeld(backend)) {
        if (month === serverMonth(backend)) continue;
        await engine(0).nativeRequest(apiFetch, `/time-entries?memberId=me&month=${month}`);
      }
    }
    while (background.length > 0) await Promise.all(background.splice(0));
    await backend.settle(20);

    expect(unexpected.join('; '), 'failures of the local store').toBe('');
    expect(outcomes).toEqual(['done', 'done']);
    const final = team();
    expect(final.pending).toEqual([]);
    expect(final.conflict).toBe('');

    /**
     * The refusals the phone can cause: another timer runs there, it changed
     * the entry, or its timer covers the time of an interval entered here.
     */
    const phoneTimers = backend
      .serverEntries()
      .filter((entry) => phoneLog.some((action) => action.started === entry.id));
    const causedByPhone = (doc: LocalDocument, at: number) => {
      const before = phoneLog.filter((action) => action.at <= at);
      const head = doc.pending[0]?.entry;
      switch (doc.conflict) {
        case SERVER_MESSAGES.syncTimer:
          return before.some((action) => action.started !== undefined);
        case SERVER_MESSAGES.syncConflict:
          return before.some((action) => action.stopped === head?.id);
        case SERVER_MESSAGES.syncOverlap: {
          const [span] = head?.segments ?? [];
          const now = Math.floor(backend.now() / 1000) + backend.serverOffset;
          return phoneTimers.some((entry) =>
            entry.segments.some(
              (s) => span && s.startedAt < (span.endedAt ?? now) && (s.endedAt ?? now) > span.startedAt,
            ),
          );
        }
        default:
          return false;
      }
    };

    // Every change the member recorded, in its last queued form.
    const lastQueued = new Map<string, PendingMutation>();
    const stoppedHere = new Set<string>();
    const revived: string[] = [];
    let lastOnline = initial.lastOnline;
    let offset = initial.offset;
    const queuedItems: PendingMutation[] = [];
    for (const [at, write] of store.history.entries()) {
      const doc = JSON.parse(write.text) as LocalDocument;
      for (const item of doc.pending) lastQueued.set(item.entry.id, item);
      queuedItems.push(...doc.pending);
      if (doc.conflict !== '')
        expect(causedByPhone(doc, at), `a conflict the server did not cause: ${doc.conflict}`).toBe(true);
      // Only a queue set aside may give back a timer that had stopped here.
      const setAside = new Set(doc.archives.flat().map((item) => item.entry.id));
      for (const entry of doc.entries) {
        if (isStopped(entry)) stoppedHere.add(entry.id);
        else if (stoppedHere.has(entry.id) && !setAside.has(entry.id))
          revived.push(`${entry.id} ${entry.state} v${entry.version} in write ${at}`);
      }
      expect(doc.lastOnline).toBeGreaterThanOrEqual(lastOnline);
      expect(doc.offset).toBeGreaterThanOrEqual(offset);
      lastOnline = doc.lastOnline;
      offset = doc.offset;
    }
    expect(revived.slice(0, 3).join('; '), 'a stopped timer running again on the computer').toBe('');

    // No change of a timer went out after a later change of it had, but as
    // a copy the server could only answer as a replay: the changes in the
    // order they were queued here, the uploads in the order the server
    // received them.
    const queuedAt = new Map<string, number>();
    for (const item of queuedItems) if (!queuedAt.has(item.mutationId)) queuedAt.set(item.mutationId, queuedAt.size);
    const latestSent = new Map<string, number>();
    const regressions: string[] = [];
    /** Keys the server has applied: a copy sent later can only be answered as a replay. */
    const spent = new Set<string>();
    const uploads = backend.syncUploads();
    for (const { path, key, body, taken } of uploads) {
      if (path !== '/sync/time-entry' || !body.entry) continue;
      const replay = spent.has(key);
      if (taken) spent.add(key);
      if (replay) continue;
      const order = queuedAt.get(key) ?? -1;
      const latest = latestSent.get(body.entry.id) ?? -1;
      if (order < latest) regressions.push(`${body.entry.id.slice(0, 8)} ${body.entry.state} (${key.slice(0, 6)})`);
      latestSent.set(body.entry.id, Math.max(order, latest));
    }
    expect(regressions.slice(0, 3).join('; '), 'a timer’s change sent after a later one').toBe('');

    // A key goes with one body, every time it is sent: a server that checks
    // its keys refuses the same key with another body.
    const bodies = new Map<string, string>();
    const rekeyed = new Set<string>();
    for (const { path, key, body } of uploads) {
      const text = sameValueText(body);
      const first = bodies.get(`${path} ${key}`);
      if (first === undefined) bodies.set(`${path} ${key}`, text);
      else if (first !== text) rekeyed.add(`${path} ${key.slice(0, 6)}: ${first} then ${text}`);
    }
    expect([...rekeyed].slice(0, 3).join('; '), 'a key sent again with another body').toBe('');

    // Each reached the server exactly once, as it was last recorded, unless
    // the phone stopped it first (it stays stopped) or the member set it
    // aside (the server keeps what reached it).
    const held = backend.serverEntries();
    const serverIds = held.map((entry) => entry.id);
    expect(new Set(serverIds).size, 'an entry held twice').toBe(serverIds.length);
    const setAside = new Set(final.archives.flat().map((item) => item.mutationId));
    const stoppedByPhone = new Set(phoneLog.map((action) => action.stopped));
    const accounted = new Set(phoneLog.map((action) => action.started));
    for (const [id, { mutationId, entry }] of lastQueued) {
      if (entry.kind !== 'duration')
        expect(entry.seconds, 'seconds are the closed segments').toBe(closedSeconds(entry));
      const serverId = entry.kind === 'timer' ? id : backend.importedAs(id);
      accounted.add(serverId);
      const onServer = held.find((candidate) => candidate.id === serverId);
      if (setAside.has(mutationId)) continue;
      if (stoppedByPhone.has(id)) {
        expect(onServer && onServer.state, `entry ${id}, stopped by the phone`).toMatch(/^(finished|deleted)$/);
        continue;
      }
      expect(onServer, `entry ${id} on the server`).toBeDefined();
      expect(recorded(onServer as HeldEntry), `entry ${id} as last recorded`).toEqual(recorded(entry));
    }
    for (const entry of held) expect(accounted.has(entry.id), `entry ${entry.id} made by nobody`).toBe(true);

    // Both windows end with exactly the server's state. A timer removed as
    // empty may have left the computer's copy once the server confirmed it.
    const local = new Map(final.entries.map((entry) => [entry.id, entry]));
    const shown = (entries: { id: string; state: string }[]) =>
      entries
        .filter((entry) => entry.state !== 'deleted')
        .map((entry) => entry.id)
        .sort();
    expect(shown(final.entries), 'the entries the windows show').toEqual(shown(held));
    for (const onServer of held) {
      if (onServer.state === 'deleted' && !local.has(onServer.id)) continue;
      const mine = local.get(onServer.id) as TimeEntry;
      expect({ ...recorded(mine), version: mine.version }).toEqual({
        ...recorded(onServer),
        version: onServer.version,
      });
    }
    const active = held.find((entry) => entry.state === 'running' || entry.state === 'paused') ?? null;
    for (const view of views) {
      expect(view.timer && { id: view.timer.id, state: view.timer.state, version: view.timer.version }).toEqual(
        active && { id: active.id, state: active.state, version: active.version },
      );
    }
    expect(final.offset).toBeGreaterThan(backend.serverOffset - 1.5);
    expect(final.offset).toBeLessThanOrEqual(backend.serverOffset + 0.001);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const held = backend.serverEntries().map((entry) => `${entry.id} ${entry.state} v${entry.version}`);
    throw new Error(
      `seed ${seed}: ${message}\nconflict: ${team().conflict}\nserver: ${held.join(', ')}\nuploads:\n${backend.uploads().join('\n')}\nsteps:\n${log.join('\n')}`,
      { cause: error },
    );
  } finally {
    stopListening();
    store.afterRead = null;
  }
}
