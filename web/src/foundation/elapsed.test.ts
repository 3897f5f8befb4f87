import { describe, expect, it } from 'vitest';
import type { Segment, TimeEntry } from './records';
import { timerElapsedSeconds } from './elapsed';

function timer(state: TimeEntry['state'], seconds: number, segments: Segment[]): TimeEntry {
  return {
    id: 't1',
    memberId: 'm1',
    memberName: 'Alice',
    projectId: 'p1',
    projectName: 'Refonte',
    projectColor: '#087f75',
    taskId: null,
    taskName: null,
    kind: 'timer',
    state,
    description: '',
    workDate: null,
    seconds,
    version: 1,
    createdAt: 0,
    updatedAt: 0,
    segments,
  };
}

describe('timerElapsedSeconds', () => {
  it.each([
    ['no timer', null, 1000, 0],
    [
      'running, open segment',
      timer('running', 120, [
        { startedAt: 0, endedAt: 120 },
        { startedAt: 900, endedAt: null },
      ]),
      1000,
      220,
    ],
    ['running, fractional now', timer('running', 0, [{ startedAt: 1000, endedAt: null }]), 1002.5, 2.5],
    [
      'running, segment begins after now (clamped)',
      timer('running', 300, [{ startedAt: 1100, endedAt: null }]),
      1000,
      300,
    ],
    ['running without an open segment', timer('running', 300, [{ startedAt: 0, endedAt: 300 }]), 1000, 300],
    ['paused (does not tick)', timer('paused', 450, [{ startedAt: 0, endedAt: 450 }]), 5000, 450],
    ['paused with a stray open segment', timer('paused', 450, [{ startedAt: 0, endedAt: null }]), 5000, 450],
    [
      'the first open segment counts',
      timer('running', 10, [
        { startedAt: 500, endedAt: null },
        { startedAt: 900, endedAt: null },
      ]),
      1000,
      510,
    ],
  ])('%s', (_case, entry, now, seconds) => {
    expect(timerElapsedSeconds(entry, now)).toBe(seconds);
  });
});
