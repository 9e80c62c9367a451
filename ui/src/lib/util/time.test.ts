import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  formatTime,
  formatTimeString,
  isBeforeLogicalToday,
  isInNextLogicalDays,
  logicalDate,
  mondayKey,
  nextQuarterHour,
  parseTimeInput,
  shortDateLabel,
  timeFormatHint,
  todayLocalDate,
} from './time';

describe('parseTimeInput', () => {
  it.each([
    ['3pm', '15:00'],
    ['930', '09:30'],
    ['12 a.m.', '00:00'],
    ['1545', '15:45'],
    ['13pm', '13:00'],
    ['7:5', '07:05'],
    ['12pm', '12:00'],
    ['0am', '00:00'],
    ['9a', '09:00'],
    ['  10:30 P.M. ', '22:30'],
    ['7p', '19:00'],
    ['12:15a', '00:15'],
    ['24:00', null],
    ['12345', null],
    ['', null],
    ['   ', null],
    ['7:60', null],
    ['xyz', null],
    ['pm', null],
    ['25', null],
  ])('%j gives %j', (typed, expected) => {
    expect(parseTimeInput(typed)).toBe(expected);
  });
});

describe('formatting', () => {
  it.each([
    [0, 5, false, '12:05 AM'],
    [12, 0, false, '12:00 PM'],
    [13, 7, false, '1:07 PM'],
    [11, 59, false, '11:59 AM'],
    [9, 5, true, '09:05'],
    [23, 0, true, '23:00'],
  ])('formatTime %i:%i (24h %s) is %s', (hour, minute, use24Hour, expected) => {
    expect(formatTime(new Date(2026, 2, 1, hour, minute), use24Hour)).toBe(expected);
  });

  it('formatTime reads instants in local time', () => {
    // Berlin is UTC+1 in March, Tokyo UTC+9, New York UTC-5.
    const shown: Record<string, string> = {
      'Europe/Berlin': '00:30',
      'Asia/Tokyo': '08:30',
      'America/New_York': '18:30',
    };
    expect(formatTime('2026-03-01T23:30:00Z', true)).toBe(shown[process.env.TZ ?? '']);
  });

  it.each([
    ['14:30', false, '2:30 PM'],
    ['00:00', false, '12:00 AM'],
    ['08:05', true, '08:05'],
    ['', false, ''],
    ['soon', false, 'soon'],
  ])('formatTimeString(%j, 24h %s) is %j', (text, use24Hour, expected) => {
    expect(formatTimeString(text, use24Hour)).toBe(expected);
  });

  it('timeFormatHint names the clock', () => {
    expect(timeFormatHint(true)).toBe('HH:MM');
    expect(timeFormatHint(false)).toBe('h:mm AM/PM');
  });
});

describe('clock-based helpers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [10, 15, '10:15'],
    [10, 16, '10:30'],
    [10, 45, '10:45'],
    [23, 50, '00:00'],
  ])('nextQuarterHour at %i:%i is %s', (hour, minute, expected) => {
    vi.setSystemTime(new Date(2026, 2, 1, hour, minute, 40));
    expect(nextQuarterHour(true)).toBe(expected);
  });

  it('todayLocalDate uses the local calendar day', () => {
    // East of UTC the instant is already March 1st; west of it still February 28th.
    const today: Record<string, string> = {
      'Europe/Berlin': '2026-03-01',
      'Asia/Tokyo': '2026-03-01',
      'America/New_York': '2026-02-28',
    };
    vi.setSystemTime(new Date('2026-02-28T23:30:00Z'));
    expect(todayLocalDate()).toBe(today[process.env.TZ ?? '']);
    expect(todayLocalDate(new Date(2026, 0, 5))).toBe('2026-01-05');
  });
});

// Local wall-clock times, so each case reads the same in every zone the suite runs in. March
// 29th and October 25th 2026 change the clocks in Berlin (at 02:00 and 03:00).
const at = (month: number, day: number, hour: number, minute = 0) =>
  new Date(2026, month - 1, day, hour, minute);

describe('days that start at 04:00', () => {
  it.each([
    [at(3, 1, 3, 59), '2026-02-28'],
    [at(3, 1, 4, 0), '2026-03-01'],
    [at(3, 1, 0, 0), '2026-02-28'],
    [at(3, 1, 23, 59), '2026-03-01'],
    [at(1, 1, 2, 0), '2025-12-31'],
    [at(3, 29, 3, 30), '2026-03-28'],
    [at(10, 25, 2, 30), '2026-10-24'],
  ])('%s counts to %s', (instant, key) => {
    expect(logicalDate(instant)).toBe(key);
  });

  it.each([
    ['03:30 today', at(3, 5, 3, 30), at(3, 5, 9), true],
    ['04:00 today', at(3, 5, 4, 0), at(3, 5, 9), false],
    ['23:00 yesterday', at(3, 4, 23), at(3, 5, 9), true],
    ['later today', at(3, 5, 22), at(3, 5, 9), false],
    ['yesterday 05:00, now 02:00', at(3, 4, 5), at(3, 5, 2), false],
    ['two days back, now 02:00', at(3, 3, 23), at(3, 5, 2), true],
    ['last month', at(2, 20, 12), at(3, 5, 9), true],
    ['tomorrow', at(3, 6, 12), at(3, 5, 9), false],
  ])('a start %s is before today: %s', (_name, start, now, before) => {
    expect(isBeforeLogicalToday(start, now)).toBe(before);
  });

  it.each([
    ['later today', at(3, 5, 23), false],
    ['at 03:59 tomorrow (still today)', at(3, 6, 3, 59), false],
    ['at 04:00 tomorrow', at(3, 6, 4), true],
    ['at 23:00 on the seventh day', at(3, 12, 23), true],
    ['at 02:00 on the eighth calendar day', at(3, 13, 2), true],
    ['at 04:00 on the eighth day', at(3, 13, 4), false],
    ['yesterday', at(3, 4, 12), false],
  ])('from 5 March 09:00, a start %s is in the next 7 days: %s', (_name, start, inside) => {
    expect(isInNextLogicalDays(start, at(3, 5, 9), 7)).toBe(inside);
  });

  // The week holds a day with 23 hours (spring) or 25 (autumn) in Berlin: days are counted on
  // the calendar, not as 24-hour steps.
  it.each([
    ['spring, seventh day late', at(3, 25, 10), at(4, 1, 23, 30), true],
    ['spring, eighth day', at(3, 25, 10), at(4, 2, 5), false],
    ['autumn, seventh day early', at(10, 21, 10), at(10, 28, 4, 30), true],
    ['autumn, eighth day', at(10, 21, 10), at(10, 29, 4, 30), false],
    ['autumn, first day', at(10, 24, 10), at(10, 25, 4), true],
  ])('across a clock change (%s): %s', (_name, now, start, inside) => {
    expect(isInNextLogicalDays(start, now, 7)).toBe(inside);
  });

  it('a day count of 1 holds tomorrow only', () => {
    expect(isInNextLogicalDays(at(3, 6, 12), at(3, 5, 9), 1)).toBe(true);
    expect(isInNextLogicalDays(at(3, 7, 12), at(3, 5, 9), 1)).toBe(false);
  });
});

describe('weeks that start on Monday', () => {
  it.each([
    [at(3, 2, 0, 0), '2026-03-02'],
    [at(3, 8, 23, 59), '2026-03-02'],
    [at(3, 9, 0, 0), '2026-03-09'],
    [at(3, 4, 12), '2026-03-02'],
    [at(1, 1, 9), '2025-12-29'],
    [at(3, 31, 2, 30), '2026-03-30'],
  ])('%s lies in the week of %s', (now, key) => {
    expect(mondayKey(now)).toBe(key);
  });
});

describe('shortDateLabel', () => {
  it.each([
    [new Date(2026, 11, 14, 9, 0), 'Mon 14 Dec'],
    [new Date(2026, 0, 4, 23, 59), 'Sun 4 Jan'],
    [new Date(2026, 1, 28, 0, 0), 'Sat 28 Feb'],
  ])('%s reads %s', (at, label) => {
    expect(shortDateLabel(at)).toBe(label);
  });
});
