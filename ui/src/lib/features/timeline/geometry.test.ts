import { describe, expect, it } from 'vitest';
import type { DisplayBlock } from './blocks';
import {
  hourAtX,
  hourLabel,
  instantAtHour,
  nearestFreeStart,
  nearestQuarter,
  overrunPush,
  positionPct,
  snapQuarter,
  textColorFor,
  windowHours,
  windowStart,
} from './geometry';

const local = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute);
const MIN = 60_000;

describe('the window', () => {
  it.each([
    ['day', local(5, 3), local(5, 6)],
    ['day', local(5, 20), local(5, 6)],
    ['night', local(5, 23), local(5, 18)],
    ['night', local(5, 2), local(4, 18)],
    ['night', local(5, 10), local(5, 18)],
  ] as const)('%s view at %s starts at %s', (view, now, start) => {
    expect(windowStart(now, view)).toEqual(start);
  });

  it('places instants as a clamped share of twelve hours', () => {
    const start = local(5, 6).getTime();
    expect(positionPct(local(5, 9).getTime(), start)).toBe(25);
    expect(positionPct(local(5, 5).getTime(), start)).toBe(0);
    expect(positionPct(local(5, 19).getTime(), start)).toBe(100);
  });

  it('maps a pointer to the hour under it and snaps to the quarter hour', () => {
    expect(hourAtX(300, 1200, 'day')).toBe(9);
    expect(hourAtX(900, 1200, 'night')).toBe(3);
    expect(snapQuarter(9.12)).toBe(9);
    expect(snapQuarter(9.13)).toBe(9.25);
  });

  it.each([
    ['an hour after midnight at 23:00 lies on the next day', local(5, 23), 1, local(6, 1)],
    ['an evening hour at 23:00 stays on the day', local(5, 23), 20.5, local(5, 20, 30)],
    ['an evening hour at 02:00 lies on the day before', local(5, 2), 20, local(4, 20)],
    ['an hour after midnight at 02:00 stays on the day', local(5, 2), 3.75, local(5, 3, 45)],
    // With the evening chosen by hand in the afternoon the window is the coming night.
    ['a night hour chosen at 10:00 lies in the coming night', local(5, 10), 1, local(6, 1)],
    ['an evening hour chosen at 10:00 is tonight', local(5, 10), 19, local(5, 19)],
  ])('evening view: %s', (_, now, hour, expected) => {
    expect(instantAtHour(hour, 'night', windowStart(now, 'night'))).toEqual(expected);
  });

  it('rounds now to the nearest quarter hour', () => {
    expect(nearestQuarter(local(5, 10, 7))).toEqual(local(5, 10, 0));
    expect(nearestQuarter(local(5, 10, 8))).toEqual(local(5, 10, 15));
    expect(nearestQuarter(local(5, 23, 53))).toEqual(local(6, 0, 0));
  });

  it('labels thirteen hours in either clock form', () => {
    expect(windowHours('day').map((h) => hourLabel(h, true))).toEqual(
      ['6:00', '7:00', '8:00', '9:00', '10:00', '11:00', '12:00', '13:00', '14:00', '15:00', '16:00', '17:00', '18:00'],
    );
    const night = windowHours('night').map((h) => hourLabel(h, false));
    expect(night).toHaveLength(13);
    expect([night[0], night[6], night[12]]).toEqual(['6pm', '12am', '6am']);
    expect(hourLabel(12, false)).toBe('12pm');
    expect(hourLabel(0, true)).toBe('0:00');
  });
});

describe('nearest free start', () => {
  const h = (hour: number) => local(5, 0).getTime() + hour * 60 * MIN;
  const track = { start: h(6), end: h(18) };
  const others = [
    { start: h(9), end: h(10) },
    { start: h(11), end: h(12) },
  ];

  it.each([
    ['a free start stays', h(10), 30 * MIN, h(10)],
    ['over the first block, the gap after it is closer', h(9.5), 30 * MIN, h(10)],
    ['over the second block, the gap before it is closer', h(11), 30 * MIN, h(10.5)],
    ['a tie goes to the first candidate found', h(9.25), 30 * MIN, h(10)],
    ['a long block goes to the closest gap it fits', h(9.5), 150 * MIN, h(12)],
  ])('%s', (_, wanted, length, expected) => {
    expect(nearestFreeStart(wanted, length, others, track)).toBe(expected);
  });

  it('counts only candidates on the track; with none free the wanted start stays', () => {
    const early = [{ start: h(6.5), end: h(7) }];
    expect(nearestFreeStart(h(6.5), 60 * MIN, early, track)).toBe(h(7));
    const full = [
      { start: h(6), end: h(9) },
      { start: h(9.5), end: h(15) },
      { start: h(15.5), end: h(18) },
    ];
    expect(nearestFreeStart(h(9.25), 60 * MIN, full, track)).toBe(h(9.25));
  });
});

describe('overrun push', () => {
  const block = (id: string, start: number, end: number, completed = false): DisplayBlock => ({
    id,
    taskId: id,
    blockType: 'focus',
    blockTypeName: 'Focus',
    blockColor: '#98D8C8',
    start: new Date(start).toISOString(),
    end: new Date(end).toISOString(),
    completed,
    title: id,
    category: null,
    isExternal: false,
    isOccurrence: false,
    pauseFraction: 0,
    overtimeFraction: 0,
    segments: null,
  });
  const m = (minute: number) => local(5, 9, minute).getTime();
  const active = block('a', m(0), m(30));
  const blocks = [
    block('before', m(-30), m(0)),
    active,
    block('b', m(30), m(40)),
    block('done', m(35), m(45), true),
    block('c', m(44), m(50)),
    block('d', m(59), m(60)),
  ];

  it('draws the blocks after an overrunning session from now, until one starts after the cursor', () => {
    const pushes = overrunPush(blocks, active, m(30), m(40));
    expect(Object.fromEntries(pushes)).toEqual({ b: 10 * MIN, c: 6 * MIN });
  });

  it('pushes nothing while the active block has not ended', () => {
    expect(overrunPush(blocks, active, m(30), m(30)).size).toBe(0);
    expect(overrunPush(blocks, undefined, 0, m(40)).size).toBe(0);
  });
});

describe('text colour', () => {
  it.each([
    ['#98D8C8', '#2D4A44'],
    ['#0D9488', '#FFFFFF'],
    ['#6B7280', '#FFFFFF'],
    ['#fff', '#2D4A44'],
    ['#000', '#FFFFFF'],
  ])('on %s is %s', (fill, ink) => {
    expect(textColorFor(fill)).toBe(ink);
  });
});
