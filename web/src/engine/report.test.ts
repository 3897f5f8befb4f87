import { describe, expect, it } from 'vitest';
import { buildMonthlyReport } from './report';
import { at, document, entry, note, project, span, summary } from '../testing/engine/report-fixture';
import type { LocalDocument } from './types';

const NOW = at('2025-04-02T12:00:00Z');

function secondsOf(doc: LocalDocument, month = '2025-03'): Record<string, number> {
  return Object.fromEntries(buildMonthlyReport(doc, month, NOW).entries.map((item) => [item.id, item.reportSeconds]));
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

describe('the seconds of an entry inside the month', () => {
  it.each([
    // Paris is UTC+1 in winter: March begins at 2025-02-28T23:00Z.
    [
      'a segment across the month’s first midnight in the workspace’s zone',
      'Europe/Paris',
      span('2025-02-28T23:30:00+01:00', '2025-03-01T00:30:00+01:00'),
      1800,
    ],
    [
      'the same hours in UTC lie wholly inside the month',
      'UTC',
      span('2025-03-01T00:00:00Z', '2025-03-01T01:00:00Z'),
      3600,
    ],
    [
      'the same instants in New York lie wholly in February',
      'America/New_York',
      span('2025-02-28T17:30:00-05:00', '2025-02-28T18:30:00-05:00'),
      0,
    ],
    // Paris moves to summer time on 30 March at 02:00: six hours on the clock, five worked.
    [
      'a segment across the DST night counts the real elapsed time',
      'Europe/Paris',
      span('2025-03-29T23:00:00+01:00', '2025-03-30T05:00:00+02:00'),
      5 * 3600,
    ],
    // Paris is UTC+2 at the month’s end: April begins at 2025-03-31T22:00Z.
    [
      'a segment from 23:00 on the last day to 01:00 keeps its first hour',
      'Europe/Paris',
      span('2025-03-31T23:00:00+02:00', '2025-04-01T01:00:00+02:00'),
      3600,
    ],
    [
      'a segment covering the whole month counts the month only',
      'Europe/Paris',
      span('2025-02-15T00:00:00Z', '2025-04-15T00:00:00Z'),
      30 * 86400 + 23 * 3600,
    ],
    ['an open segment counts nothing', 'Europe/Paris', span('2025-03-10T09:00:00Z', null), 0],
  ])('%s', (_name, zone, segment, seconds) => {
    const doc = document({ entries: [entry('e', { kind: 'timer', segments: [segment] })] }, zone);
    expect(secondsOf(doc)['e'] ?? 0).toBe(seconds);
  });

  it('splits a segment across the month’s end between the two months, hour for hour', () => {
    const doc = document({
      entries: [
        entry('e', { kind: 'timer', segments: [span('2025-03-31T23:00:00+02:00', '2025-04-01T01:00:00+02:00')] }),
      ],
    });
    expect(secondsOf(doc, '2025-03')).toEqual({ e: 3600 });
    expect(secondsOf(doc, '2025-04')).toEqual({ e: 3600 });
  });

  it('sums every segment of an entry, each clipped', () => {
    const doc = document({
      entries: [
        entry('e', {
          segments: [
            span('2025-02-28T23:00:00Z', '2025-03-01T00:00:00Z'), // 23:00Z is midnight in Paris: all of it counts
            span('2025-03-10T08:00:00Z', '2025-03-10T09:15:00Z'),
            span('2025-03-31T21:30:00Z', '2025-03-31T22:30:00Z'), // half an hour before April
            span('2025-03-12T10:00:00Z', '2025-03-12T09:00:00Z'), // backwards: nothing, not minus an hour
          ],
        }),
      ],
    });
    expect(secondsOf(doc)).toEqual({ e: 3600 + 4500 + 1800 });
  });

  it.each([
    ['2025-03-31', 5400],
    ['2025-03-01', 5400],
    ['2025-04-01', undefined],
    ['2025-02-28', undefined],
    ['2025-030', undefined],
    [null, undefined],
  ])('a duration entry dated %s counts %s', (workDate, seconds) => {
    // Its segments play no part: only the work date places a duration.
    const doc = document({
      entries: [
        entry('d', {
          kind: 'duration',
          workDate,
          seconds: 5400,
          segments: [span('2025-03-10T08:00:00Z', '2025-03-10T09:00:00Z')],
        }),
      ],
    });
    expect(secondsOf(doc)['d']).toBe(seconds);
  });
});

describe('buildMonthlyReport', () => {
  const doc = (): LocalDocument =>
    document({
      projects: [
        project('p-site', 'Refonte du site'),
        project('p-old', 'Ancien projet', { archived: true }),
        project('p-app', 'Application mobile'),
        project('p-feb', 'Février seulement'),
      ],
      entries: [
        entry('running', { state: 'running', kind: 'timer', segments: [span('2025-03-31T08:00:00Z', null)] }),
        entry('paused', {
          state: 'paused',
          kind: 'timer',
          segments: [span('2025-03-30T08:00:00Z', '2025-03-30T09:00:00Z')],
        }),
        entry('deleted', { state: 'deleted', segments: [span('2025-03-29T08:00:00Z', '2025-03-29T09:00:00Z')] }),
        entry('app', {
          projectId: 'p-app',
          projectName: 'Application mobile',
          kind: 'duration',
          workDate: '2025-03-20',
          seconds: 1800,
        }),
        entry('old', {
          projectId: 'p-old',
          projectName: 'Ancien projet',
          segments: [span('2025-03-15T08:00:00Z', '2025-03-15T10:00:00Z')],
        }),
        entry('site', { segments: [span('2025-03-10T08:00:00Z', '2025-03-10T09:00:00Z')] }),
        entry('feb', {
          projectId: 'p-feb',
          projectName: 'Février seulement',
          segments: [span('2025-02-10T08:00:00Z', '2025-02-10T09:00:00Z')],
        }),
      ],
      notes: [
        note('n-shared', { text: 'Partagée' }),
        note('n-private', { shared: false }),
        note('n-april', { workDate: '2025-04-01' }),
        note('n-prefix', { workDate: '2025-031' }),
        note('n-second', { workDate: '2025-03-31', text: 'Seconde' }),
      ],
      summaries: [
        summary('s-draft', { status: 'draft' }),
        summary('s-march', { text: 'Mars' }),
        summary('s-feb', { month: '2025-02' }),
      ],
    });

  it('holds the finished entries of the month, their projects, notes and summaries', () => {
    const report = buildMonthlyReport(doc(), '2025-03', NOW);
    expect(report).toMatchObject({
      month: '2025-03',
      timezone: 'Europe/Paris',
      workspaceName: 'Atelier Nord',
      generatedAt: NOW,
      totalSeconds: 1800 + 7200 + 3600,
      entryCount: 3,
      activeTimers: 1,
    });
    expect(report.entries.map((item) => [item.id, item.reportSeconds])).toEqual([
      ['app', 1800],
      ['old', 7200],
      ['site', 3600],
    ]);
    expect(report.entries[2]).toEqual({ ...doc().entries[5], reportSeconds: 3600 });
    // Document order; archived projects count; a project without time this month is left out.
    expect(report.projects.map((item) => [item.id, item.seconds, item.archived])).toEqual([
      ['p-site', 3600, false],
      ['p-old', 7200, true],
      ['p-app', 1800, false],
    ]);
    expect(report.projects[0]).toEqual({ ...doc().projects[0], seconds: 3600 });
    expect(report.members).toEqual([{ ...doc().session.member, seconds: 12600 }]);
    expect(report.notes.map((item) => item.id)).toEqual(['n-shared', 'n-second']);
    expect(report.summaries.map((item) => item.id)).toEqual(['s-march']);
  });

  it('answers an empty month with zeros and empty lists', () => {
    const report = buildMonthlyReport(doc(), '2024-11', NOW);
    expect(report).toMatchObject({
      totalSeconds: 0,
      entryCount: 0,
      activeTimers: 1,
      entries: [],
      projects: [],
      notes: [],
      summaries: [],
    });
    expect(report.members).toEqual([{ ...doc().session.member, seconds: 0 }]);
  });

  it('reads the document without changing it, and hands out copies', () => {
    const frozen = deepFreeze(doc());
    const before = JSON.stringify(frozen);
    const report = buildMonthlyReport(frozen, '2025-03', NOW);
    expect(JSON.stringify(frozen)).toBe(before);
    report.entries[0].description = 'changée';
    report.entries[0].segments.push({ startedAt: 0, endedAt: 1 });
    report.projects[0].tasks.push({ id: 't', projectId: 'p-site', name: 'T', archived: false });
    report.members[0].name = 'Autre';
    report.notes[0].text = 'changée';
    report.summaries[0].entryIds.push('x');
    expect(JSON.stringify(frozen)).toBe(before);
  });

  it.each(['2025-3', '2025-13', '2025-00', 'mars', '', '2025-03-01'])('refuses the month %j', (month) => {
    expect(() => buildMonthlyReport(doc(), month, NOW)).toThrow('Le mois doit être au format AAAA-MM.');
  });
});
