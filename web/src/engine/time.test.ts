import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  currentServerTime,
  dateInTimeZone,
  isValidDate,
  isValidTimeZone,
  monthBounds,
  parseDuration,
  parseTimestamp,
} from './time';

const FORMAT = 'Précisez une durée comme 1h30, 01:30, 90 min ou 1,5 h.';
const WHOLE_MINUTES = 'La durée doit être exprimable en minutes entières.';
const RANGE = 'La durée doit être positive, sûre et exprimable en minutes entières.';
const MONTH = 'Le mois doit être au format AAAA-MM.';
const TIMESTAMP = 'Précisez un horodatage ISO avec son fuseau.';
const WHOLE_SECONDS = 'Les horodatages doivent être en secondes entières.';

const at = (iso: string) => Date.parse(iso) / 1000;

function failure(run: () => unknown): { type: string; message: string } {
  try {
    run();
  } catch (error) {
    return { type: (error as Error).constructor.name, message: (error as Error).message };
  }
  throw new Error('no failure');
}

describe('parseDuration', () => {
  it.each([
    ['2h', 7200],
    ['1h30', 5400],
    ['01:30', 5400],
    ['90 min', 5400],
    ['1,5 h', 5400],
    ['1.5H', 5400],
    ['1H30', 5400],
    ['90 MIN', 5400],
    ['1 h 5 min', 3900],
    ['1h05', 3900],
    ['1h5', 3900],
    ['1h5min', 3900],
    ['1h 59', 7140],
    ['0h1', 60],
    ['1min', 60],
    ['0:01', 60],
    ['100:00', 360000],
    ['25h', 90000],
    ['0,1 h', 360],
    ['1,50 h', 5400],
    ['1.25h', 4500],
    ['2\th', 7200],
    [' \u00a01h30\u00a0\n', 5400],
    ['007 min', 420],
    ['150119987579016 min', 9007199254740960],
    ['2501999792983h36', 9007199254740960],
  ])('reads %j as %i seconds', (text, seconds) => {
    expect(parseDuration(text)).toBe(seconds);
  });

  it.each([
    '90',
    '',
    '   ',
    'h',
    'min',
    '1h60',
    '1h99',
    '1h 5 minutes',
    '1h min',
    '1:5',
    '1:60',
    '1 :30',
    ':30',
    '1,5',
    '1,5 min',
    ',5 h',
    '1, 5 h',
    '1.5.5h',
    '-1h',
    '+1h',
    '1h30m',
    '1h-30',
    '1e3 min',
    '\uff11h',
    '1 hour',
    '1h30 extra',
  ])('refuses %j with the format message', (text) => {
    expect(failure(() => parseDuration(text))).toEqual({ type: 'RangeError', message: FORMAT });
  });

  it.each(['0,01 h', '0,001 h', '1,333 h', '0.7777h'])('refuses %j, which is no whole number of minutes', (text) => {
    expect(failure(() => parseDuration(text))).toEqual({ type: 'RangeError', message: WHOLE_MINUTES });
  });

  it.each([
    '0h',
    '0:00',
    '0 min',
    '0h00',
    '0,0 h',
    '00:00',
    '150119987579017 min',
    '99999999999999999999999 min',
    '9999999999999999999,5 h',
  ])('refuses %j as zero or unsafe', (text) => {
    expect(failure(() => parseDuration(text))).toEqual({ type: 'RangeError', message: RANGE });
  });
});

describe('isValidDate', () => {
  it.each([
    ['2024-02-29', true],
    ['2023-12-31', true],
    ['0001-01-01', true],
    ['2023-02-29', false],
    ['2024-02-30', false],
    ['2024-13-01', false],
    ['2024-00-10', false],
    ['2024-04-31', false],
    ['2024-2-29', false],
    ['20240229', false],
    ['2024-02-29T00:00', false],
    [' 2024-02-29', false],
    ['2024-02-29\n', false],
    ['+002024-02-29', false],
    ['', false],
  ])('%j -> %s', (text, valid) => {
    expect(isValidDate(text)).toBe(valid);
  });
});

describe('isValidTimeZone', () => {
  it.each([
    ['Europe/Paris', true],
    ['UTC', true],
    ['Asia/Kathmandu', true],
    ['Australia/Lord_Howe', true],
    ['+05:30', true],
    ['-03:00', true],
    ['+05:30:00', false],
    ['Mars/Olympus_Mons', false],
    ['Europe/Pariss', false],
    ['', false],
  ])('%j -> %s', (zone, valid) => {
    expect(isValidTimeZone(zone)).toBe(valid);
  });
});

describe('dateInTimeZone', () => {
  it.each([
    ['2024-05-01T22:00:00Z', 'Europe/Paris', '2024-05-02'],
    ['2024-05-01T22:00:00Z', 'UTC', '2024-05-01'],
    ['2024-05-01T21:59:59Z', 'Europe/Paris', '2024-05-01'],
    ['2024-05-01T18:14:59Z', 'Asia/Kathmandu', '2024-05-01'],
    ['2024-05-01T18:15:00Z', 'Asia/Kathmandu', '2024-05-02'],
    ['2024-12-31T23:30:00Z', '+01:00', '2025-01-01'],
    ['2025-01-01T00:30:00Z', '-01:00', '2024-12-31'],
    ['1969-12-31T23:59:59Z', 'UTC', '1969-12-31'],
  ])('%s in %s is %s', (iso, zone, date) => {
    expect(dateInTimeZone(at(iso), zone)).toBe(date);
  });

  // Each day is given by its first instant and the first instant of the next
  // day; the hours column shows the daylight-saving change inside it.
  it.each([
    ['Europe/Paris', '2024-03-31', '2024-03-30T23:00:00Z', '2024-03-31T22:00:00Z', 23],
    ['Europe/Paris', '2024-10-27', '2024-10-26T22:00:00Z', '2024-10-27T23:00:00Z', 25],
    ['Europe/Paris', '2024-06-15', '2024-06-14T22:00:00Z', '2024-06-15T22:00:00Z', 24],
    ['Australia/Lord_Howe', '2024-10-06', '2024-10-05T13:30:00Z', '2024-10-06T13:00:00Z', 23.5],
    ['Australia/Lord_Howe', '2024-04-07', '2024-04-06T13:00:00Z', '2024-04-07T13:30:00Z', 24.5],
    ['Asia/Kathmandu', '2024-03-31', '2024-03-30T18:15:00Z', '2024-03-31T18:15:00Z', 24],
  ])('in %s the day %s runs from %s to %s (%s h)', (zone, date, startIso, endIso, hours) => {
    const start = at(startIso);
    const end = at(endIso);
    expect((end - start) / 3600).toBe(hours);
    expect(dateInTimeZone(start - 1, zone)).not.toBe(date);
    expect(dateInTimeZone(start, zone)).toBe(date);
    expect(dateInTimeZone(end - 1, zone)).toBe(date);
    expect(dateInTimeZone(end, zone)).not.toBe(date);
  });

  it('takes an instant with fractions of a millisecond, as the computer clock gives', () => {
    expect(dateInTimeZone(at('2024-05-01T21:59:59Z') + 0.9995, 'Europe/Paris')).toBe('2024-05-01');
    expect(dateInTimeZone(1714600799.123456, 'UTC')).toBe('2024-05-01');
  });

  it('passes the library error through for an unknown zone', () => {
    expect(() => dateInTimeZone(0, 'Mars/Olympus_Mons')).toThrow(RangeError);
  });
});

describe('monthBounds', () => {
  it.each([
    ['2024-03', 'Europe/Paris', '2024-02-29T23:00:00Z', '2024-03-31T22:00:00Z', 31 * 24 - 1],
    ['2024-10', 'Europe/Paris', '2024-09-30T22:00:00Z', '2024-10-31T23:00:00Z', 31 * 24 + 1],
    ['2024-12', 'Europe/Paris', '2024-11-30T23:00:00Z', '2024-12-31T23:00:00Z', 31 * 24],
    ['2024-02', 'UTC', '2024-02-01T00:00:00Z', '2024-03-01T00:00:00Z', 29 * 24],
    ['2023-02', 'UTC', '2023-02-01T00:00:00Z', '2023-03-01T00:00:00Z', 28 * 24],
    ['2024-12', 'UTC', '2024-12-01T00:00:00Z', '2025-01-01T00:00:00Z', 31 * 24],
    ['2024-01', 'Asia/Kathmandu', '2023-12-31T18:15:00Z', '2024-01-31T18:15:00Z', 31 * 24],
    ['2024-10', 'Australia/Lord_Howe', '2024-09-30T13:30:00Z', '2024-10-31T13:00:00Z', 31 * 24 - 0.5],
    ['2024-04', 'Australia/Lord_Howe', '2024-03-31T13:00:00Z', '2024-04-30T13:30:00Z', 30 * 24 + 0.5],
    ['2024-12', '-03:00', '2024-12-01T03:00:00Z', '2025-01-01T03:00:00Z', 31 * 24],
    // Asunción skipped the midnight of 1 October 2023: the month starts at 01:00.
    ['2023-10', 'America/Asuncion', '2023-10-01T04:00:00Z', '2023-11-01T03:00:00Z', 31 * 24 - 1],
  ])('%s in %s runs from %s to %s (%s h)', (month, zone, fromIso, toIso, hours) => {
    const bounds = monthBounds(month, zone);
    expect(bounds).toEqual({ from: at(fromIso), to: at(toIso) });
    expect((bounds.to - bounds.from) / 3600).toBe(hours);
  });

  it.each(['2024-3', '2024-13', '2024-00', '24-03', '2024-03-01', '2024/03', '', ' 2024-03'])(
    'refuses the month %j',
    (month) => {
      expect(failure(() => monthBounds(month, 'Europe/Paris'))).toEqual({ type: 'RangeError', message: MONTH });
    },
  );

  it('passes the library error through for an unknown zone', () => {
    const error = failure(() => monthBounds('2024-03', 'Mars/Olympus_Mons'));
    expect(error.type).toBe('RangeError');
    expect(error.message).not.toBe(MONTH);
  });
});

describe('parseTimestamp', () => {
  it.each([
    ['2024-05-01T08:00:00Z', 1714550400],
    ['2024-05-01T10:00:00+02:00', 1714550400],
    ['2024-05-01T08:00:00.000Z', 1714550400],
    ['2024-05-01T13:45:00+05:45', 1714550400],
    ['2024-05-01T07:00:00-01:00', 1714550400],
    ['2024-05-01T08:00Z', 1714550400],
    ['1970-01-01T00:00:00Z', 0],
    ['1969-12-31T23:59:59Z', -1],
  ])('reads %s', (text, seconds) => {
    expect(parseTimestamp(text)).toBe(seconds);
  });

  it.each([
    '2024-05-01T08:00:00',
    '2024-05-01t08:00:00z',
    '2024-05-01T08:00:00z',
    '2024-05-01 08:00:00Z',
    '20240501T080000Z',
    '2024-05-01T08:00:00+0200',
    '2024-05-01T08:00:00+02',
    '2024-05-01T08:00:00+02:00[Europe/Paris]',
    '2024-05-01',
    '',
  ])('refuses %j without an explicit zone', (text) => {
    expect(failure(() => parseTimestamp(text))).toEqual({ type: 'RangeError', message: TIMESTAMP });
  });

  it.each([
    '2024-05-01T08:00:00.5Z',
    '2024-05-01T08:00:00.001Z',
    '2024-05-01T08:00:00.0005Z',
    '1969-12-31T23:59:59.5Z',
  ])('refuses the fraction of a second in %s', (text) => {
    expect(failure(() => parseTimestamp(text))).toEqual({ type: 'RangeError', message: WHOLE_SECONDS });
  });

  it.each(['2024-13-01T08:00:00Z', '2024-05-01TxxZ'])('passes the library error through for %s', (text) => {
    const error = failure(() => parseTimestamp(text));
    expect(error.type).toBe('RangeError');
    expect([TIMESTAMP, WHOLE_SECONDS]).not.toContain(error.message);
  });
});

describe('currentServerTime', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    [100_200, -0.4, 99],
    [100_200, 0.9, 101],
    [100_000, 0, 100],
    [100_000_000, -3600.5, 96399],
  ])('clock %i ms with offset %s gives %i', (clockMs, offset, seconds) => {
    vi.spyOn(Date, 'now').mockReturnValue(clockMs);
    expect(currentServerTime({ offset })).toBe(seconds);
  });
});
