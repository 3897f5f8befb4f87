// What the entry form starts from and what it sends.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setClockOffset } from '../../foundation/clock';
import type { Session, TimeEntry } from '../../foundation/records';
import {
  entryBody,
  fieldDefaults,
  minutesText,
  utcMinute,
  wallClockOffset,
  zoneOffset,
  type TypedValues,
} from './prefill';
import { timeEntry } from '../../testing/records';

const at = (iso: string) => Date.parse(iso) / 1000;

function session(serverNow: number, timezone = 'Europe/Paris'): Session {
  return {
    member: { id: 'm1', name: 'Alice Martin', email: 'a@x.test', role: 'admin', enabled: true, createdAt: 0 },
    workspace: { id: 'w1', name: 'Atelier Nord', timezone },
    csrf: '',
    serverNow,
  };
}

function entry(fields: Partial<TimeEntry>): TimeEntry {
  return timeEntry({
    description: 'Maquettes',
    seconds: 5400,
    version: 4,
    createdAt: at('2025-04-03T08:00:00Z'),
    ...fields,
  });
}

const typed: TypedValues = {
  description: 'Accueil',
  reason: 'Oubli du matin',
  projectId: 'p2',
  taskId: '',
  duration: '1h30',
  workDate: '2025-03-04',
  startedAt: '2025-03-04T09:00',
  endedAt: '2025-03-04T10:30',
  offset: '+02:00',
  allowOverlap: false,
};

describe('the offset of the workspace zone', () => {
  it.each([
    ['Paris in winter', '2025-01-15T12:00:00Z', 'Europe/Paris', '+01:00'],
    ['Paris in summer', '2025-07-15T12:00:00Z', 'Europe/Paris', '+02:00'],
    ['Paris just after the spring change', '2025-03-30T01:00:00Z', 'Europe/Paris', '+02:00'],
    ['west of UTC', '2025-01-15T12:00:00Z', 'America/New_York', '-05:00'],
    ['a half-hour zone', '2025-01-15T12:00:00Z', 'Asia/Kolkata', '+05:30'],
    ['UTC itself', '2025-01-15T12:00:00Z', 'UTC', '+00:00'],
    ['a zone this browser does not know', '2025-01-15T12:00:00Z', 'Mars/Olympus', '+00:00'],
  ])('%s', (_case, iso, zone, offset) => {
    expect(zoneOffset(at(iso), zone)).toBe(offset);
  });
});

describe('the offset of a clock time typed in the workspace zone', () => {
  it.each([
    ['a winter morning', '2025-01-15T09:00', 'Europe/Paris', '+01:00'],
    ['a summer morning', '2025-07-15T09:00', 'Europe/Paris', '+02:00'],
    ['the last winter hour before the spring change', '2025-03-30T01:30', 'Europe/Paris', '+01:00'],
    ['the first summer hour after it', '2025-03-30T03:30', 'Europe/Paris', '+02:00'],
    ['an hour the spring change skips', '2025-03-30T02:30', 'Europe/Paris', '+01:00'],
    ['the last summer hour before the autumn change', '2025-10-26T01:30', 'Europe/Paris', '+02:00'],
    ['the hour the autumn change repeats (its second time)', '2025-10-26T02:30', 'Europe/Paris', '+01:00'],
    ['the first of a month, just after midnight', '2025-03-01T00:30', 'Europe/Paris', '+01:00'],
    ['west of UTC in summer', '2025-07-15T22:00', 'America/New_York', '-04:00'],
    ['a half-hour zone', '2025-01-15T09:00', 'Asia/Kolkata', '+05:30'],
  ])('%s', (_case, local, zone, offset) => {
    expect(wallClockOffset(local, zone)).toBe(offset);
  });

  it.each([[''], ['2025-03-01'], ['2025-13-01T09:00'], ['not a time']])('none for %j', (local) => {
    expect(wallClockOffset(local, 'Europe/Paris')).toBeNull();
  });
});

describe('the defaults of a new time', () => {
  afterEach(() => {
    vi.useRealTimers();
    setClockOffset(0);
  });

  it('take today and the zone’s offset at the server’s time', () => {
    // 23:30 UTC on 31 March is already 1 April in Paris, in summer time.
    expect(fieldDefaults(session(at('2025-03-31T20:00:00Z')), undefined, at('2025-03-31T23:30:00Z'))).toEqual({
      workDate: '2025-04-01',
      duration: '',
      startedAt: '',
      endedAt: '',
      offset: '+02:00',
      description: '',
    });
  });

  it('in winter the offset is +01:00', () => {
    expect(fieldDefaults(session(at('2025-01-10T10:00:00Z')), undefined, at('2025-01-10T10:00:00Z')).offset).toBe(
      '+01:00',
    );
  });

  it('follow the server’s clock as the page keeps it ticking, not the time of the last answer', () => {
    // The last answer came at 23:58:45 in Paris; 90 s later, by a server
    // clock 60 s ahead of this computer's, it is 1 April.
    vi.useFakeTimers({ now: Date.parse('2025-03-31T21:59:15Z') });
    setClockOffset(60);
    expect(fieldDefaults(session(at('2025-03-31T21:58:45Z')))).toMatchObject({
      workDate: '2025-04-01',
      offset: '+02:00',
    });
  });
});

describe('the defaults of a correction', () => {
  const now = session(at('2025-07-01T10:00:00Z'));

  it('keep an interval’s instants exactly: UTC times with +00:00', () => {
    const interval = entry({
      segments: [{ startedAt: at('2025-03-04T08:00:42Z'), endedAt: at('2025-03-04T09:30:10Z') }],
    });
    const defaults = fieldDefaults(now, interval);
    expect(defaults).toMatchObject({ startedAt: '2025-03-04T08:00', endedAt: '2025-03-04T09:30', offset: '+00:00' });
    // Sent untouched, they name the same minutes again.
    const body = entryBody('interval', { ...typed, ...defaults }, interval);
    expect(Date.parse(body.startedAt as string) / 1000).toBe(at('2025-03-04T08:00:00Z'));
    expect(Date.parse(body.endedAt as string) / 1000).toBe(at('2025-03-04T09:30:00Z'));
  });

  it('leave start and end empty for a timer of several segments, whose pauses are not work', () => {
    const timer = entry({
      kind: 'timer',
      seconds: 3000,
      segments: [
        { startedAt: at('2025-03-04T08:00:00Z'), endedAt: at('2025-03-04T08:30:00Z') },
        { startedAt: at('2025-03-04T12:00:00Z'), endedAt: at('2025-03-04T12:20:00Z') },
      ],
    });
    expect(fieldDefaults(now, timer)).toMatchObject({
      startedAt: '',
      endedAt: '',
      offset: '+02:00',
      duration: '50 min',
    });
  });

  it('prefill a timer of one segment like an interval', () => {
    const timer = entry({
      kind: 'timer',
      segments: [{ startedAt: at('2025-03-04T08:00:00Z'), endedAt: at('2025-03-04T08:30:00Z') }],
    });
    expect(fieldDefaults(now, timer)).toMatchObject({
      startedAt: '2025-03-04T08:00',
      endedAt: '2025-03-04T08:30',
      offset: '+00:00',
    });
  });

  it('date a timed entry by its first start in the workspace zone, not by when it was typed in', () => {
    const typedLater = entry({
      createdAt: at('2025-04-03T08:00:00Z'),
      segments: [{ startedAt: at('2025-03-31T22:30:00Z'), endedAt: at('2025-03-31T23:00:00Z') }],
    });
    expect(fieldDefaults(now, typedLater).workDate).toBe('2025-04-01');
  });

  it('take a duration entry’s work date, and otherwise the day it was made in the workspace zone', () => {
    expect(fieldDefaults(now, entry({ kind: 'duration', workDate: '2025-02-28' }))).toMatchObject({
      workDate: '2025-02-28',
      startedAt: '',
      endedAt: '',
      description: 'Maquettes',
    });
    expect(fieldDefaults(now, entry({ kind: 'duration', createdAt: at('2025-02-28T23:30:00Z') })).workDate).toBe(
      '2025-03-01',
    );
  });
});

describe('the duration prefilled for a correction', () => {
  // The engine reads whole minutes only: a timer's odd seconds are rounded.
  it.each([
    [5400, '90 min'],
    [5429, '90 min'],
    [5430, '91 min'],
    [59, '1 min'],
    [20, '1 min'],
    [0, '1 min'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(minutesText(seconds)).toBe(text);
  });
});

describe('the body sent', () => {
  const corrected = entry({ version: 7 });

  it.each([
    [
      'a new duration',
      'duration',
      undefined,
      {
        description: 'Accueil',
        projectId: 'p2',
        taskId: null,
        kind: 'duration',
        duration: '1h30',
        workDate: '2025-03-04',
      },
    ],
    [
      'a new interval, with the typed offset on both instants',
      'interval',
      undefined,
      {
        description: 'Accueil',
        projectId: 'p2',
        taskId: null,
        kind: 'interval',
        startedAt: '2025-03-04T09:00:00+02:00',
        endedAt: '2025-03-04T10:30:00+02:00',
        allowOverlap: false,
      },
    ],
    [
      'a description correction: no project, no kind',
      'description',
      corrected,
      { description: 'Accueil', version: 7, reason: 'Oubli du matin' },
    ],
    [
      'a duration correction',
      'duration',
      corrected,
      {
        description: 'Accueil',
        version: 7,
        reason: 'Oubli du matin',
        projectId: 'p2',
        taskId: null,
        kind: 'duration',
        duration: '1h30',
        workDate: '2025-03-04',
      },
    ],
  ] as const)('%s', (_case, mode, corrects, expected) => {
    const body = entryBody(mode, typed, corrects);
    expect(body).toEqual(expected);
    // The keys go out in the order the server reads them.
    expect(Object.keys(body)).toEqual(Object.keys(expected));
  });

  it('sends the chosen task and the overlap confirmation', () => {
    expect(entryBody('interval', { ...typed, taskId: 't1', allowOverlap: true })).toMatchObject({
      taskId: 't1',
      allowOverlap: true,
    });
  });

  it('writes instants to the minute in UTC', () => {
    expect(utcMinute(at('2025-03-04T08:00:59Z'))).toBe('2025-03-04T08:00');
  });
});
