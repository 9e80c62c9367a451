import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  formatTime,
  formatTimeString,
  nextQuarterHour,
  parseTimeInput,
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
    // Berlin is UTC+1 in March.
    expect(formatTime('2026-03-01T23:30:00Z', true)).toBe('00:30');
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
    vi.setSystemTime(new Date('2026-02-28T23:30:00Z'));
    expect(todayLocalDate()).toBe('2026-03-01');
    expect(todayLocalDate(new Date(2026, 0, 5))).toBe('2026-01-05');
  });
});
