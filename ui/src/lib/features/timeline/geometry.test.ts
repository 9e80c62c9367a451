import { describe, expect, it } from 'vitest';
import type { DisplayBlock } from './blocks';
import {
  barSpan,
  currentHourMark,
  doneZones,
  hourLabel,
  instantAtX,
  labelStride,
  nearestFreeStart,
  nearestQuarter,
  onTrack,
  overrunPush,
  positionPct,
  segmentParts,
  textColorFor,
  windowHours,
  windowStart,
  type TimelineView,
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

  // A track of 1200 px: 100 px an hour.
  it.each([
    ['day', 300, local(5, 9)],
    ['night', 900, local(6, 3)],
    ['day', 312, local(5, 9)],
    ['day', 313, local(5, 9, 15)],
    ['day', 1200, local(5, 18)],
  ] as const)('in the %s view at 10:00, x = %i is %s', (view, x, expected) => {
    expect(instantAtX(x, 1200, windowStart(local(5, 10), view))).toEqual(expected);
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
    const x = (((hour - 18 + 24) % 24) / 12) * 1200;
    expect(instantAtX(x, 1200, windowStart(now, 'night'))).toEqual(expected);
  });

  it('rounds now to the nearest quarter hour', () => {
    expect(nearestQuarter(local(5, 10, 7))).toEqual(local(5, 10, 0));
    expect(nearestQuarter(local(5, 10, 8))).toEqual(local(5, 10, 15));
    expect(nearestQuarter(local(5, 23, 53))).toEqual(local(6, 0, 0));
  });

  it('labels thirteen hours in either clock form', () => {
    expect(windowHours(local(5, 6)).map((h) => hourLabel(h, true))).toEqual(
      ['6:00', '7:00', '8:00', '9:00', '10:00', '11:00', '12:00', '13:00', '14:00', '15:00', '16:00', '17:00', '18:00'],
    );
    const night = windowHours(local(5, 18)).map((h) => hourLabel(h, false));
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

// The evenings before the clocks change in this run's zone (Berlin's dates where the zone keeps
// one time all year): the night after one is 11 hours long, after the other 13.
const zone = process.env.TZ ?? '';
const EVENINGS: Record<string, { short: Date; long: Date }> = {
  'America/New_York': { short: new Date(2026, 2, 7, 18), long: new Date(2026, 9, 31, 18) },
  'Europe/Berlin': { short: new Date(2026, 2, 28, 18), long: new Date(2026, 9, 24, 18) },
};
const evenings = EVENINGS[zone] ?? EVENINGS['Europe/Berlin'];
const ordinary = [18, 19, 20, 21, 22, 23, 0, 1, 2, 3, 4, 5, 6];
// The wall hours of the thirteen marks, twelve real hours from 18:00.
const MARKS: Record<string, { short: number[]; long: number[] }> = {
  'America/New_York': {
    short: [18, 19, 20, 21, 22, 23, 0, 1, 3, 4, 5, 6, 7],
    long: [18, 19, 20, 21, 22, 23, 0, 1, 1, 2, 3, 4, 5],
  },
  'Europe/Berlin': {
    short: [18, 19, 20, 21, 22, 23, 0, 1, 3, 4, 5, 6, 7],
    long: [18, 19, 20, 21, 22, 23, 0, 1, 2, 2, 3, 4, 5],
  },
};
const marks = MARKS[zone] ?? { short: ordinary, long: ordinary };

describe('the nights the clocks change', () => {
  const nights = [
    ['an ordinary night', new Date(2026, 2, 5, 18), ordinary],
    ['the night the clocks go forward', evenings.short, marks.short],
    ['the night the clocks go back', evenings.long, marks.long],
  ] as const;

  it.each(nights)('%s: the night view at 01:30 begins the evening before', (_, evening) => {
    const night = new Date(evening.getFullYear(), evening.getMonth(), evening.getDate() + 1, 1, 30);
    expect(windowStart(night, 'night')).toEqual(evening);
    const noon = new Date(evening.getFullYear(), evening.getMonth(), evening.getDate() + 1, 12);
    expect(windowStart(noon, 'day').getHours()).toBe(6);
  });

  // The marks, the bars and the pointer read one time: a block dropped under a mark starts at the
  // hour that mark shows, and is drawn under it.
  it.each(nights)('%s: each mark shows the hour of the instant under it', (_, evening, expected) => {
    expect(windowHours(evening)).toEqual(expected);
    for (let mark = 0; mark <= 12; mark++) {
      const at = instantAtX(mark * 100, 1200, evening);
      expect(at.getHours()).toBe(expected[mark]);
      expect(at.getMinutes()).toBe(0);
      expect(positionPct(at.getTime(), evening.getTime())).toBeCloseTo((mark / 12) * 100, 9);
    }
    const quarterPast = instantAtX(912, 1200, evening);
    expect([quarterPast.getHours(), quarterPast.getMinutes()]).toEqual([expected[9], 0]);
    expect(instantAtX(913, 1200, evening).getTime() - quarterPast.getTime()).toBe(15 * MIN);
  });

  it.each(nights)('%s: now lies in the mark of its real hour', (_, evening) => {
    const start = evening.getTime();
    expect(currentHourMark(start - 1, start)).toBe(-1);
    expect(currentHourMark(start, start)).toBe(0);
    expect(currentHourMark(start + 8.5 * 60 * MIN, start)).toBe(8);
    expect(currentHourMark(start + 12 * 60 * MIN, start)).toBe(-1);
  });
});

describe('the track', () => {
  const h = (day: number, hour: number) => local(day, 0).getTime() + hour * 60 * MIN;
  const dayWindow = { start: h(5, 6), end: h(5, 18) };
  const nightWindow = { start: h(5, 18), end: h(6, 6) };

  it.each([
    ['day', 'within the day', h(5, 9), h(5, 10), dayWindow, true],
    ['day', 'from the night before into the morning', h(4, 23), h(5, 7), dayWindow, true],
    ['day', 'before the window', h(5, 4), h(5, 6), dayWindow, false],
    ['day', 'after the window', h(5, 18), h(5, 19), dayWindow, false],
    ['night', 'after midnight', h(6, 1), h(6, 2), nightWindow, true],
    ['night', 'the next morning, past the window', h(6, 6), h(6, 7), nightWindow, false],
    ['night', 'across 18:00', h(5, 17), h(5, 19), nightWindow, true],
  ] as const)('in the %s view a block %s is drawn: %s', (view, _, start, end, window, expected) => {
    expect(onTrack({ start, end }, view as TimelineView, window, '2026-03-05')).toBe(expected);
  });

  it('in the day view a block of another date is not drawn, even inside twelve hours from 06:00', () => {
    const track = { start: h(5, 6), end: h(6, 18) };
    expect(onTrack({ start: h(6, 9), end: h(6, 10) }, 'day', track, '2026-03-05')).toBe(false);
    expect(onTrack({ start: h(6, 9), end: h(6, 10) }, 'night', track, '2026-03-05')).toBe(true);
  });

  it.each([
    [0, 1],
    [200, 3],
    [239, 3],
    [240, 2],
    [479, 2],
    [480, 1],
  ])('a row %i px wide labels every %i hours', (width, stride) => {
    expect(labelStride(width)).toBe(stride);
  });
});

describe('a bar', () => {
  const start = local(5, 6).getTime();
  const at = (hour: number, minute = 0) => local(5, hour, minute).getTime();
  const idle = { now: at(10), pausedMs: 0, pauses: [] };
  const pct = (hours: number) => (hours / 12) * 100;

  it.each([
    ['a planned block', { start: at(9), end: at(10) }, 0, false, idle, [at(9), at(10)], [pct(3), pct(1)]],
    ['a pushed block', { start: at(9), end: at(10) }, 30 * MIN, false, idle, [at(9, 30), at(10, 30)], [pct(3.5), pct(1)]],
    ['the active block, not yet over', { start: at(9), end: at(11) }, 0, true, idle, [at(9), at(11)], [pct(3), pct(2)]],
    ['the active block run past its end', { start: at(8), end: at(9) }, 0, true, idle, [at(8), at(10)], [pct(2), pct(2)]],
    [
      'the active block, lengthened by its pauses',
      { start: at(9), end: at(10) },
      0,
      true,
      { now: at(10), pausedMs: 20 * MIN, pauses: [{ start: at(9, 10), end: at(9, 30) }] },
      [at(9), at(10, 20)],
      [pct(3), pct(80 / 60)],
    ],
    ['a block before the window', { start: at(4), end: at(5) }, 0, false, idle, [at(4), at(5)], [0, 0]],
  ] as const)('%s', (_, planned, shift, active, session, [from, to], [left, width]) => {
    const span = barSpan(planned, shift, active, start, session);
    expect([span.start, span.end]).toEqual([from, to]);
    expect(span.left).toBeCloseTo(left, 9);
    expect(span.width).toBeCloseTo(width, 9);
    expect(span.minutes).toBe((to - from) / MIN);
  });

  it('marks the active bar\'s pauses, an open one to now, and what runs past its planned end and pauses', () => {
    const session = {
      now: at(10),
      pausedMs: 20 * MIN,
      pauses: [
        { start: at(9), end: at(9, 10) },
        { start: at(9, 50), end: null },
      ],
    };
    const span = barSpan({ start: at(9), end: at(9, 20) }, 0, true, start, session);
    // 09:00 to 10:00: the pauses are its first and last sixth, the overrun all after 09:40.
    expect(span.pauses.map((z) => [z.left, z.width].map((n) => Math.round(n * 1000) / 1000))).toEqual([
      [0, 16.667],
      [83.333, 16.667],
    ]);
    expect(span.overrun?.left).toBeCloseTo(200 / 3, 9);
    expect(span.overrun?.width).toBeCloseTo(100 / 3, 9);
    const notActive = barSpan({ start: at(9), end: at(9, 20) }, 0, false, start, session);
    expect([notActive.pauses, notActive.overrun]).toEqual([[], null]);
    const inTime = barSpan({ start: at(9), end: at(11) }, 0, true, start, session);
    expect(inTime.overrun).toBeNull();
  });

  const done = (fields: Partial<DisplayBlock>): DisplayBlock => ({
    id: 't',
    taskId: 't',
    blockType: 'focus',
    blockTypeName: 'Focus',
    blockColor: '#98D8C8',
    start: '',
    end: '',
    completed: true,
    title: 'T',
    category: null,
    isExternal: false,
    isOccurrence: false,
    pauseFraction: 0,
    overtimeFraction: 0,
    segments: null,
    ...fields,
  });
  const segment = (id: string, durationMinutes: number) => ({
    id,
    title: id,
    durationMinutes,
    color: '#98D8C8',
    status: 'pending',
  });

  it.each([
    ['no pause', { pauseFraction: 0 }, [null, null, null]],
    ['a pause a quarter in, inside the second', { pauseFraction: 0.25, pauseRelativeStart: 0.25 }, [null, [25, 75], null]],
    ['a pause inside the last', { pauseFraction: 0.1, pauseRelativeStart: 0.6 }, [null, null, [20, 20]]],
    // Without a recorded start the pause is the end of the block.
    ['a pause of no recorded start', { pauseFraction: 0.5 }, [null, null, [0, 100]]],
  ])('segments of 15, 30 and 45 minutes, %s', (_, fields, pauses) => {
    const parts = segmentParts(done({ ...fields, segments: [segment('a', 15), segment('b', 30), segment('c', 45)] }));
    expect(parts.map((p) => p.width)).toEqual([(15 / 90) * 100, (30 / 90) * 100, (45 / 90) * 100]);
    expect(parts.map((p) => (p.pause ? [p.pause.left, p.pause.width].map((n) => Math.round(n)) : null))).toEqual(
      pauses,
    );
  });

  it('shares segments of no minutes alike, and draws a done block\'s own pause and overtime', () => {
    const parts = segmentParts(done({ segments: [segment('a', 0), segment('b', 0)], pauseFraction: 0.5 }));
    expect(parts.map((p) => [p.width, p.pause])).toEqual([
      [50, null],
      [50, null],
    ]);
    expect(doneZones(done({ pauseFraction: 0.2, overtimeFraction: 0.1 }))).toEqual({
      pause: { left: 80, width: 20 },
      overtime: { left: 90, width: 10 },
    });
    expect(doneZones(done({ pauseFraction: 0.2, pauseRelativeStart: 0.1 })).pause).toEqual({ left: 10, width: 20 });
    expect(doneZones(done({}))).toEqual({ pause: null, overtime: null });
  });
});
