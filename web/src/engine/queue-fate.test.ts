import { describe, expect, it } from 'vitest';
import { readServerEntry, whoseState } from './queue-fate';
import { FakeServer, type ServerEntry } from '../testing/engine/fake-server';
import { START } from '../testing/engine/world';
import type { TimeEntry } from '../foundation/records';
import type { PendingMutation } from './types';

const NOW = START / 1000;

function entry(id: string, state: string, startedAt: number, endedAt: number | null): ServerEntry {
  return {
    id,
    memberId: '6a1f0c2e-0000-4000-8000-0000000000a1',
    projectId: 'p-site',
    taskId: null,
    kind: 'timer',
    state,
    description: 'travail',
    workDate: null,
    seconds: endedAt === null ? 0 : endedAt - startedAt,
    version: 2,
    createdAt: startedAt,
    updatedAt: endedAt ?? startedAt,
    segments: [{ startedAt, endedAt }],
  };
}

describe('reading an entry as the server holds it', () => {
  // Sixty finished times of the month (a page holds fifty), newest first.
  const month = Array.from({ length: 60 }, (_, index) =>
    entry(`done-${index}`, 'finished', NOW - 3600 * (index + 1), NOW - 3600 * (index + 1) + 60),
  );
  const server = () => {
    const fake = new FakeServer({ clock: () => START });
    fake.entries = [entry('running', 'running', NOW - 60, null), ...month, entry('gone', 'deleted', NOW - 7200, NOW)];
    return fake;
  };

  it.each([
    ['the running timer', 'running', 'running'],
    ['a time on the first page of its month', 'done-3', 'finished'],
    ['a time on a later page of its month', 'done-57', 'finished'],
  ])('finds %s', async (_case, id, state) => {
    const fake = server();
    const wanted = fake.entries.find((candidate) => candidate.id === id) as unknown as TimeEntry;
    const held = await readServerEntry(fake.apiFetch, wanted, 'Europe/Paris');
    expect(held).toMatchObject({ id, state });
  });

  it('answers none for a time the server lists nowhere (deleted there)', async () => {
    const fake = server();
    const gone = fake.entries.find((candidate) => candidate.id === 'gone') as unknown as TimeEntry;
    expect(await readServerEntry(fake.apiFetch, gone, 'Europe/Paris')).toBeNull();
    // The timer, then every page of the month, and no more.
    expect(fake.requests.map((request) => request.path)).toEqual([
      '/timer',
      '/time-entries?memberId=me&month=2025-03&offset=0',
      '/time-entries?memberId=me&month=2025-03&offset=50',
    ]);
  });
});

describe('whose state the server holds', () => {
  const paused = entry('t', 'paused', NOW, NOW + 60) as unknown as TimeEntry;
  const running = {
    ...paused,
    state: 'running' as const,
    segments: [...paused.segments, { startedAt: NOW + 120, endedAt: null }],
  };
  const item: PendingMutation = {
    mutationId: 'resume',
    baseVersion: 1,
    entry: running,
    unconfirmed: [
      { mutationId: 'pause', baseVersion: 1, entry: paused },
      { mutationId: 'resume', baseVersion: 1, entry: running },
    ],
  };

  it.each([
    ['the change’s own', { ...running, version: 3 }, 'change'],
    ['an earlier upload’s, whatever its version', { ...paused, version: 7 }, 'earlier'],
    ['another device’s', { ...paused, segments: [{ startedAt: NOW, endedAt: NOW + 61 }] }, 'other'],
    ['none', null, 'other'],
  ])('tells %s', (_case, held, whose) => {
    expect(whoseState(item, held as TimeEntry | null)).toBe(whose);
  });
});
