import { describe, expect, it } from 'vitest';
import { applyTimerAction, buildManualEntry, findActiveEntry, settleUpload, type TimerAction } from './timer';
import { uuids } from '../testing/engine/world';
import type { TimeEntry } from '../foundation/records';
import type { LocalDocument, PendingMutation } from './types';

const NOW = Date.UTC(2025, 2, 10, 9, 0, 0) / 1000; // Monday 10 March 2025, 10:00 in Paris

const MSG = {
  active: 'Un chronomètre est déjà actif sur un de vos appareils.',
  project: 'Projet introuvable ou archivé.',
  task: 'Tâche introuvable ou archivée.',
  changed: 'Le chronomètre a changé sur un autre appareil. Actualisez.',
  clock: 'L’horloge locale a reculé. Corrigez-la avant de continuer.',
  state: 'Le chronomètre a déjà changé d’état.',
  date: 'Date invalide.',
  limit: 'La durée est limitée à 24 h par saisie.',
  interval: 'L’intervalle doit être positif et entièrement passé.',
  overlap: 'Ce temps chevauche un autre intervalle. Confirmez le chevauchement.',
};

function document(): LocalDocument {
  return {
    schema: 1,
    session: {
      member: { id: 'm-1', name: 'Alice', email: 'a@x.test', role: 'admin', enabled: true, createdAt: 0 },
      workspace: { id: 'w-1', name: 'Atelier', timezone: 'Europe/Paris' },
      csrf: '',
      serverNow: NOW,
    },
    projects: [
      {
        id: 'p-1',
        name: 'Site',
        description: '',
        color: '#087f75',
        archived: false,
        version: 1,
        memberIds: ['m-1'],
        tasks: [
          { id: 't-1', projectId: 'p-1', name: 'Maquettes', archived: false },
          { id: 't-old', projectId: 'p-1', name: 'Ancienne', archived: true },
        ],
      },
      {
        id: 'p-old',
        name: 'Ancien',
        description: '',
        color: '#000000',
        archived: true,
        version: 1,
        memberIds: [],
        tasks: [],
      },
    ],
    entries: [],
    notes: [],
    summaries: [],
    pending: [],
    offset: 0,
    lastOnline: NOW,
    conflict: '',
    archives: [],
  };
}

const uuid = uuids(7);

function act(doc: LocalDocument, action: TimerAction, body: unknown, now = NOW, queue = true): TimeEntry {
  return applyTimerAction(doc, action, body, now, queue, uuid);
}

function failure(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return 'no failure';
}

describe('the timer', () => {
  it('starts an entry at the front with the project and task it names', () => {
    const doc = document();
    doc.entries.push({ id: 'old', state: 'finished', segments: [] } as unknown as TimeEntry);
    const entry = act(doc, 'start', { projectId: 'p-1', taskId: 't-1', description: 'é'.repeat(2001) });
    expect(doc.entries[0]).toBe(entry);
    expect(entry).toMatchObject({
      memberId: 'm-1',
      memberName: 'Alice',
      projectName: 'Site',
      projectColor: '#087f75',
      taskName: 'Maquettes',
      kind: 'timer',
      state: 'running',
      workDate: null,
      seconds: 0,
      version: 1,
      createdAt: NOW,
      updatedAt: NOW,
      segments: [{ startedAt: NOW, endedAt: null }],
    });
    expect(entry.description).toHaveLength(2000);
    expect(doc.pending).toEqual([{ mutationId: expect.any(String), baseVersion: null, entry }]);
  });

  it.each([
    ['a paused timer exists', { projectId: 'p-1' }, MSG.active, true],
    ['the project is archived', { projectId: 'p-old' }, MSG.project, false],
    ['the project is unknown', { projectId: 'nope' }, MSG.project, false],
    ['the task is archived', { projectId: 'p-1', taskId: 't-old' }, MSG.task, false],
  ])('refuses a start when %s', (_label, body, message, paused) => {
    const doc = document();
    if (paused) {
      act(doc, 'start', { projectId: 'p-1' });
      act(doc, 'pause', { version: 1 });
    }
    const before = JSON.stringify(doc);
    expect(failure(() => act(doc, 'start', body))).toBe(message);
    expect(JSON.stringify(doc)).toBe(before);
  });

  it('checks the version strictly, then the clock, then the state', () => {
    const doc = document();
    act(doc, 'start', { projectId: 'p-1' });
    const cases: [TimerAction, unknown, number, string][] = [
      ['pause', { version: '1' }, NOW, MSG.changed],
      ['pause', { version: 2 }, NOW, MSG.changed],
      ['pause', {}, NOW, MSG.changed],
      ['pause', { version: 1 }, NOW - 1, MSG.clock],
      ['resume', { version: 1 }, NOW, MSG.state],
    ];
    for (const [action, body, now, message] of cases) expect(failure(() => act(doc, action, body, now))).toBe(message);
    // At exactly the last change's time the action passes: a segment of length 0.
    const paused = act(doc, 'pause', { version: 1 }, NOW);
    expect(paused).toMatchObject({
      state: 'paused',
      version: 2,
      seconds: 0,
      segments: [{ startedAt: NOW, endedAt: NOW }],
    });
    expect(failure(() => act(doc, 'pause', { version: 2 }))).toBe(MSG.state);
    expect(failure(() => act(doc, 'pause', { version: 1 }))).toBe(MSG.changed);
  });

  it('counts only closed segments and ends in finished, or deleted at 0 seconds', () => {
    const doc = document();
    act(doc, 'start', { projectId: 'p-1' });
    act(doc, 'pause', { version: 1 }, NOW + 600);
    act(doc, 'resume', { version: 2 }, NOW + 900);
    const stopped = act(doc, 'stop', { version: 3 }, NOW + 1000);
    expect(stopped).toMatchObject({ state: 'finished', seconds: 700, version: 4, updatedAt: NOW + 1000 });
    expect(stopped.segments).toEqual([
      { startedAt: NOW, endedAt: NOW + 600 },
      { startedAt: NOW + 900, endedAt: NOW + 1000 },
    ]);
    expect(findActiveEntry(doc)).toBeNull();

    const instant = document();
    act(instant, 'start', { projectId: 'p-1' });
    const deleted = act(instant, 'stop', { version: 1 });
    expect(deleted).toMatchObject({ state: 'deleted', seconds: 0, version: 2 });
    expect(instant.pending).toHaveLength(1);
    expect(instant.pending[0]).toMatchObject({ baseVersion: null, entry: { state: 'deleted', version: 2 } });
  });

  it('keeps one queue item per entry, with the base of its first unsent change and a new id each time', () => {
    const doc = document();
    act(doc, 'start', { projectId: 'p-1' });
    const firstId = doc.pending[0].mutationId;
    act(doc, 'pause', { version: 1 }, NOW + 60);
    expect(doc.pending).toHaveLength(1);
    expect(doc.pending[0]).toMatchObject({ baseVersion: null, entry: { state: 'paused', version: 2 } });
    expect(doc.pending[0].mutationId).not.toBe(firstId);

    // A timer the server already knows at version 7.
    const server = document();
    server.entries.push({
      ...act(document(), 'start', { projectId: 'p-1' }, NOW - 60, false),
      id: 'srv',
      version: 7,
      updatedAt: NOW - 60,
    });
    server.pending.push({
      mutationId: 'manual',
      baseVersion: null,
      entry: { id: 'other' } as TimeEntry,
      allowOverlap: true,
    });
    act(server, 'pause', { version: 7 });
    act(server, 'resume', { version: 8 }, NOW + 5);
    expect(server.pending.map((item) => [item.entry.id, item.baseVersion])).toEqual([
      ['other', null],
      ['srv', 7],
    ]);
    expect(server.pending[1]).not.toHaveProperty('allowOverlap');
  });

  it('keeps a merged change in the place of the entry’s first queued change', () => {
    const doc = document();
    act(doc, 'start', { projectId: 'p-1' });
    act(doc, 'pause', { version: 1 }, NOW + 600);
    // A meeting entered inside the pause, queued behind the timer.
    doc.pending.push({ mutationId: 'meeting', baseVersion: null, entry: { id: 'meeting' } as TimeEntry });
    act(doc, 'resume', { version: 2 }, NOW + 1800);
    act(doc, 'stop', { version: 3 }, NOW + 2400);
    expect(doc.pending.map((item) => [item.entry.id, item.baseVersion, item.entry.state])).toEqual([
      [doc.entries[0].id, null, 'finished'],
      ['meeting', null, undefined],
    ]);
  });

  it('changes nothing in the queue when it is not asked to', () => {
    const doc = document();
    act(doc, 'start', { projectId: 'p-1' }, NOW, false);
    expect(doc.pending).toEqual([]);
  });
});

describe('manual entries', () => {
  const today = '2025-03-10';
  const build = (doc: LocalDocument, body: Record<string, unknown>, existing: TimeEntry | null = null) =>
    buildManualEntry(doc, { projectId: 'p-1', ...body }, existing, NOW, uuid);

  it.each([
    ['24 hours today', { kind: 'duration', workDate: today, duration: '24h' }, 86_400],
    ['90 minutes yesterday', { kind: 'duration', workDate: '2025-03-09', duration: '1h30' }, 5400],
    [
      'an interval of exactly 7 days ending now',
      { kind: 'interval', startedAt: '2025-03-03T09:00:00Z', endedAt: '2025-03-10T09:00:00Z' },
      604_800,
    ],
  ])('accepts %s', (_label, body, seconds) => {
    const entry = build(document(), body);
    expect(entry).toMatchObject({
      state: 'finished',
      seconds,
      version: 1,
      createdAt: NOW,
      updatedAt: NOW,
      projectName: 'Site',
    });
    expect(entry.workDate).toBe(body.kind === 'duration' ? (body as { workDate: string }).workDate : null);
    expect(entry.segments).toHaveLength(body.kind === 'duration' ? 0 : 1);
  });

  it.each([
    ['24 hours and one minute', { kind: 'duration', workDate: today, duration: '24h01' }, MSG.limit],
    ['tomorrow in the workspace’s zone', { kind: 'duration', workDate: '2025-03-11', duration: '1h' }, MSG.date],
    ['a date that does not exist', { kind: 'duration', workDate: '2025-02-29', duration: '1h' }, MSG.date],
    [
      'an unreadable duration (untranslated)',
      { kind: 'duration', workDate: today, duration: '90' },
      'Précisez une durée comme 1h30, 01:30, 90 min ou 1,5 h.',
    ],
    [
      'an interval one second over 7 days',
      { kind: 'interval', startedAt: '2025-03-03T08:59:59Z', endedAt: '2025-03-10T09:00:00Z' },
      MSG.interval,
    ],
    [
      'an interval ending in the future',
      { kind: 'interval', startedAt: '2025-03-10T08:00:00Z', endedAt: '2025-03-10T09:00:01Z' },
      MSG.interval,
    ],
    [
      'an empty interval',
      { kind: 'interval', startedAt: '2025-03-10T08:00:00Z', endedAt: '2025-03-10T08:00:00Z' },
      MSG.interval,
    ],
    [
      'a time without its zone (untranslated)',
      { kind: 'interval', startedAt: '2025-03-10T08:00:00', endedAt: '2025-03-10T09:00:00Z' },
      'Précisez un horodatage ISO avec son fuseau.',
    ],
    ['an archived project', { projectId: 'p-old', kind: 'duration', workDate: today, duration: '1h' }, MSG.project],
  ])('refuses %s', (_label, body, message) => {
    expect(failure(() => build(document(), body))).toBe(message);
  });

  it('records an entry without the task when the task is archived', () => {
    expect(build(document(), { taskId: 't-old', kind: 'duration', workDate: today, duration: '1h' })).toMatchObject({
      taskId: null,
      taskName: null,
    });
  });

  it('refuses overlaps unless confirmed; touching intervals and durations never overlap', () => {
    const doc = document();
    doc.entries.push(
      build(doc, { kind: 'interval', startedAt: '2025-03-10T07:00:00Z', endedAt: '2025-03-10T08:00:00Z' }),
    );
    doc.entries.push(build(doc, { kind: 'duration', workDate: today, duration: '8h' }));
    const interval = (start: string, end: string, extra: Record<string, unknown> = {}) =>
      failure(() => build(doc, { kind: 'interval', startedAt: start, endedAt: end, ...extra }));
    expect(interval('2025-03-10T08:00:00Z', '2025-03-10T08:30:00Z')).toBe('no failure');
    expect(interval('2025-03-10T06:00:00Z', '2025-03-10T07:00:00Z')).toBe('no failure');
    expect(interval('2025-03-10T07:59:59Z', '2025-03-10T08:30:00Z')).toBe(MSG.overlap);
    expect(interval('2025-03-10T07:59:59Z', '2025-03-10T08:30:00Z', { allowOverlap: true })).toBe('no failure');
    // An open segment counts as running until now; a deleted entry never counts.
    const running = act(doc, 'start', { projectId: 'p-1' }, NOW - 600, false);
    expect(interval('2025-03-10T08:55:00Z', '2025-03-10T08:56:00Z')).toBe(MSG.overlap);
    running.state = 'deleted';
    expect(interval('2025-03-10T08:55:00Z', '2025-03-10T08:56:00Z')).toBe('no failure');
  });

  it('corrects an existing entry in place of itself', () => {
    const doc = document();
    const first = build(doc, { kind: 'interval', startedAt: '2025-03-10T07:00:00Z', endedAt: '2025-03-10T08:00:00Z' });
    doc.entries.push(first);
    const corrected = build(
      doc,
      { kind: 'interval', startedAt: '2025-03-10T07:30:00Z', endedAt: '2025-03-10T08:30:00Z' },
      {
        ...first,
        createdAt: 5,
      },
    );
    expect(corrected).toMatchObject({ id: first.id, version: 2, createdAt: 5, seconds: 3600 });
  });
});

describe('settleUpload', () => {
  function queued(): { doc: LocalDocument; item: PendingMutation } {
    const doc = document();
    act(doc, 'start', { projectId: 'p-1' });
    return { doc, item: structuredClone(doc.pending[0]) };
  }
  const serverCopy = (item: PendingMutation, version: number): TimeEntry => ({
    ...item.entry,
    version,
    updatedAt: NOW + 1,
  });

  it('replaces the local entry by the server’s and empties the queue', () => {
    const { doc, item } = queued();
    expect(settleUpload(doc, item, serverCopy(item, 1), uuid)).toBe('settled');
    expect(doc.pending).toEqual([]);
    expect(doc.entries).toEqual([serverCopy(item, 1)]);
  });

  it('keeps a newer local change and bases it on the server’s version', () => {
    const { doc, item } = queued();
    act(doc, 'pause', { version: 1 }, NOW + 60);
    const local = structuredClone(doc.entries[0]);
    expect(settleUpload(doc, item, serverCopy(item, 1), uuid)).toBe('rebased');
    expect(doc.entries).toEqual([local]);
    expect(doc.pending).toHaveLength(1);
    expect(doc.pending[0]).toMatchObject({ baseVersion: 1, entry: { state: 'paused' } });
  });

  it('never moves a newer item’s base back with a late answer', () => {
    const { doc, item } = queued();
    act(doc, 'pause', { version: 1 }, NOW + 60);
    doc.pending[0].baseVersion = 2;
    const sentLater = { mutationId: 'sent', baseVersion: 2, entry: structuredClone(doc.pending[0].entry) };
    const records = [structuredClone(item), sentLater];
    const local = structuredClone(doc.entries);
    for (const version of [1, 2]) {
      doc.pending[0].unconfirmed = structuredClone(records);
      expect(settleUpload(doc, item, serverCopy(item, version), uuid)).toBe('stale');
      // The base stays; the answered upload is known now, the one sent after it may still apply.
      expect(doc.pending[0]).toMatchObject({ baseVersion: 2, unconfirmed: [sentLater] });
      expect(doc.entries).toEqual(local);
    }
    doc.pending[0].unconfirmed = structuredClone(records);
    const key = doc.pending[0].mutationId;
    expect(settleUpload(doc, item, serverCopy(item, 3), uuid)).toBe('rebased');
    // The server has passed version 2: the upload based on it can never apply.
    expect(doc.pending[0]).toMatchObject({ baseVersion: 3, mutationId: key });
    expect(doc.pending[0]).not.toHaveProperty('unconfirmed');
  });

  it('gives a change that may have gone out a new key when its base moves', () => {
    // The start's answer was lost; the pause went out (its own record, base
    // null) before the start's answer came: the pause's body changes, so it
    // takes a new key, and its earlier body stays known (a null base may
    // still be applied over the start).
    const { doc, item } = queued();
    act(doc, 'pause', { version: 1 }, NOW + 60);
    const pause = doc.pending[0];
    const sent = { mutationId: pause.mutationId, baseVersion: null, entry: structuredClone(pause.entry) };
    pause.unconfirmed = [structuredClone(item), sent];
    expect(settleUpload(doc, item, serverCopy(item, 1), uuid)).toBe('rebased');
    expect(doc.pending[0].mutationId).not.toBe(sent.mutationId);
    expect(doc.pending[0]).toMatchObject({ baseVersion: 1, unconfirmed: [sent] });
  });

  it('queues a change again when its own answer is older than a version known since', () => {
    // The stop went with base 1 and was applied (version 2); an earlier
    // upload then landed on top (version 3), and that is known here.
    const { doc } = queued();
    const running = doc.entries[0];
    act(doc, 'stop', { version: 1 }, NOW + 60);
    const stop = doc.pending[0];
    stop.baseVersion = 3;
    stop.unconfirmed = [{ mutationId: stop.mutationId, baseVersion: 1, entry: structuredClone(stop.entry) }];
    const uploaded = structuredClone(stop);
    const local = structuredClone(doc.entries);
    for (const version of [2, 3]) {
      const copy = structuredClone(doc);
      const replay = { ...serverCopy(uploaded, version), state: 'finished' as const };
      expect(settleUpload(copy, uploaded, replay, uuid)).toBe('requeued');
      expect(copy.entries).toEqual(local);
      expect(copy.pending).toHaveLength(1);
      expect(copy.pending[0].mutationId).not.toBe(uploaded.mutationId);
      expect(copy.pending[0]).toMatchObject({ baseVersion: 3, entry: { id: running.id, state: 'finished' } });
      expect(copy.pending[0]).not.toHaveProperty('unconfirmed');
    }
    // An answer above the known version is the change itself: settled.
    expect(settleUpload(doc, uploaded, serverCopy(uploaded, 4), uuid)).toBe('settled');
    expect(doc.pending).toEqual([]);
  });

  it('settles a manual entry with the server’s entry, whatever base its item carries', () => {
    // A repeated submission made after the first was settled queues the same
    // local id again; a late answer of the first then gave it a base.
    const doc = document();
    const entry = { ...act(doc, 'start', { projectId: 'p-1' }), kind: 'duration' };
    doc.pending = [{ mutationId: 'again', baseVersion: 1, entry }];
    const item = structuredClone(doc.pending[0]);
    expect(settleUpload(doc, item, { ...serverCopy(item, 1), id: 'srv-1' }, uuid)).toBe('settled');
    expect(doc.pending).toEqual([]);
  });

  it('changes nothing once the queue was set aside', () => {
    const { doc, item } = queued();
    doc.pending = [];
    const before = JSON.stringify(doc);
    expect(settleUpload(doc, item, serverCopy(item, 1), uuid)).toBe('gone');
    expect(JSON.stringify(doc)).toBe(before);
  });
});
