import { describe, expect, it } from 'vitest';
import type { MoodEntryRecord } from '$lib/features/journal/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import {
  barHeight,
  dayFigures,
  energyPatterns,
  formatDuration,
  hourChart,
  hourLabel,
  linePoints,
  monthCells,
  moodTrend,
  parseDateParam,
  shiftMonth,
  tasksByDate,
  trends,
  weekSummary,
} from './history';
import { initialTab, tabAddress } from './tabs';

describe('the tabs', () => {
  it.each([
    // requested, gamification, history, opens
    [null, true, true, 'trophies'],
    ['history', true, true, 'history'],
    [null, false, true, 'history'],
    ['trophies', false, true, 'trophies'],
    ['history', true, false, 'trophies'],
    ['badges', false, true, 'history'],
    [null, false, false, 'trophies'],
    ['history', false, false, 'trophies'],
  ] as const)('tab=%s with gamification %s and history %s opens %s', (requested, trophies, history, opens) => {
    expect(initialTab(requested, { trophies, history })).toBe(opens);
  });

  it('replaces only the tab parameter of the address', () => {
    const at = new URL('http://app/trophies?date=2025-03-03&tab=history');
    expect(tabAddress(at, 'trophies')).toBe('/trophies?date=2025-03-03');
    expect(tabAddress(new URL('http://app/trophies'), 'history')).toBe('/trophies?tab=history');
    expect(tabAddress(new URL('http://app/trophies?tab=history'), 'trophies')).toBe('/trophies');
  });
});

describe('the calendar figures', () => {
  it.each([
    ['2025-03-03', { year: 2025, month: 2, date: '2025-03-03' }],
    ['2024-02-29', { year: 2024, month: 1, date: '2024-02-29' }],
    ['2025-3-3', null],
    ['2025-02-30', null],
    ['2025-13-01', null],
    ['2025-03-03T10:00', null],
    [null, null],
  ])('the date parameter %s', (text, parsed) => {
    expect(parseDateParam(text)).toEqual(parsed);
  });

  it('puts a task on the local date of its planned start, subtasks and unreadable instants as they are', () => {
    const late = new Date(2025, 2, 3, 23, 30).toISOString();
    const tasks = [
      { id: 'a', title: 'A', status: 'done', scheduledStart: late, estimatedMinutes: 30 },
      { id: 'b', title: 'B', status: 'scheduled', parentId: 'a', scheduledStart: late },
      { id: 'c', title: 'C', status: 'scheduled', scheduledStart: 'someday' },
      { id: 'd', title: 'D', status: 'inbox' },
    ] as TaskRecord[];
    const byDate = tasksByDate(tasks);
    expect([...byDate.keys()]).toEqual(['2025-03-03']);
    expect(byDate.get('2025-03-03')?.map((t) => t.id)).toEqual(['a', 'b']);
    expect(dayFigures(byDate.get('2025-03-03')!)).toEqual({ completed: 1, plannedMinutes: 30, xpEstimate: 400 });
  });

  it('lays a month out in 42 cells from Sunday and moves across year ends', () => {
    const cells = monthCells({ year: 2025, month: 2 });
    expect(cells).toHaveLength(42);
    // 1 March 2025 was a Saturday.
    expect(cells.findIndex((c) => c !== null)).toBe(6);
    expect(cells.filter(Boolean)).toHaveLength(31);
    expect(shiftMonth({ year: 2025, month: 0 }, -1)).toEqual({ year: 2024, month: 11 });
    expect(shiftMonth({ year: 2025, month: 11 }, 1)).toEqual({ year: 2026, month: 0 });
  });

  it.each([
    [0, '0m'],
    [59, '59m'],
    [60, '1h'],
    [95, '1h 35m'],
  ])('%i minutes read %s', (minutes, text) => expect(formatDuration(minutes)).toBe(text));

  it('draws the line across the 100 × 30 box, a single point in the middle', () => {
    expect(linePoints([0, 10, 5]).map((p) => [p.x, p.y])).toEqual([
      [0, 30],
      [50, 2],
      [100, 16],
    ]);
    expect(linePoints([4])).toEqual([{ x: 50, y: 2 }]);
  });
});

describe('the statistics charts', () => {
  const hour = (h: number, over: Record<string, number> = {}) => ({
    hour: h,
    focusMinutes: 0,
    productiveMinutes: 0,
    restorativeMinutes: 0,
    tasksCompleted: 0,
    sampleCount: 0,
    ...over,
  });

  it('labels hours 06 to 22, averages by the samples and caps an hour at 60 minutes', () => {
    const rows = Array.from({ length: 24 }, (_, h) => hour(h));
    rows[9] = hour(9, { focusMinutes: 300, productiveMinutes: 240, tasksCompleted: 3, sampleCount: 2 });
    rows[14] = hour(14, { focusMinutes: 30, sampleCount: 1, tasksCompleted: 1 });
    rows[15] = hour(15, { focusMinutes: 1, sampleCount: 1 });
    const chart = hourChart(rows);
    expect(chart.bars.map((b) => b.label)).toEqual([
      '6a', '7a', '8a', '9a', '10a', '11a', '12p', '1p', '2p', '3p', '4p', '5p', '6p', '7p', '8p', '9p', '10p',
    ]);
    expect(chart.bars[3].tooltip).toBe('9a: ~60min productive, ~0min restorative avg/day, ~1.5 tasks');
    expect(chart.bars[8].tooltip).toBe('2p: ~30min focus avg/day, ~1 tasks');
    expect(chart.bars[3].productive).toBe(100);
    expect(chart.bars[8].focus).toBe(50);
    // A minute against a 60-minute scale is still drawn 6 % high.
    expect(chart.bars[9].focus).toBe(6);
    expect([chart.peak, chart.mostTasks]).toEqual(['9a', '9a']);
    expect(hourChart(Array.from({ length: 24 }, (_, h) => hour(h)))).toMatchObject({ hasData: false, peak: '-', mostTasks: '-' });
    expect([hourLabel(0), hourLabel(12), hourLabel(23)]).toEqual(['12a', '12p', '11p']);
    expect([hourLabel(0, true), hourLabel(12, true), hourLabel(23, true)]).toEqual(['0:00', '12:00', '23:00']);
    expect(hourChart(rows, true).bars.map((b) => b.label).slice(0, 3)).toEqual(['6:00', '7:00', '8:00']);
  });

  it('sums the last 7 local dates and draws 14 trend days with mood and energy dots', () => {
    const now = new Date(2026, 2, 14, 10);
    const metrics = [
      { date: '2026-03-14', focusMinutes: 90, tasksCompleted: 2, avgMood: 7, avgEnergy: null },
      { date: '2026-03-10', focusMinutes: 45, tasksCompleted: 1, avgMood: 6.5 },
      { date: '2026-03-01', focusMinutes: 600, tasksCompleted: 9, avgMood: 1 },
    ];
    expect(weekSummary(metrics, now)).toEqual({ focusHours: '2.3h', tasks: 3, avgMood: '6.8', avgEnergy: '-' });
    // Under an hour the week's focus reads in minutes, never "0h".
    expect(
      [[], [{ date: '2026-03-14', focusMinutes: 2 }], [{ date: '2026-03-14', focusMinutes: 60 }]].map(
        (rows) => weekSummary(rows, now).focusHours,
      ),
    ).toEqual(['0m', '2m', '1h']);
    const days = trends(metrics, now);
    expect(days).toHaveLength(14);
    expect(days[13]).toMatchObject({
      label: '3/14',
      tooltip: '3/14: 1h 30m focus, 2 tasks',
      focus: 15,
      mood: { height: 70, tooltip: '3/14: Mood 7' },
      energy: null,
    });
    expect(days[9].tooltip).toBe('3/10: 45min focus, 1 tasks');
    expect(days[0]).toMatchObject({ label: '3/1', focus: 100, mood: { height: 10 } });
    expect(barHeight(1, 600, 4)).toBe(4);
  });
});

describe('the mood summary', () => {
  const entry = (hour: number, mood: number | null, energy: number | null = null): MoodEntryRecord => {
    const at = new Date(2026, 2, 5, hour).toISOString();
    return { id: `${hour}-${mood}`, entryType: 'quick', moodScore: mood, energyScore: energy, recordedAt: at, createdAt: at };
  };

  it.each([
    [[8, 8, 4, 4, 4], 'Improving'],
    [[4, 4, 8, 8, 8], 'Declining'],
    [[6, 6.4, 6, 6], 'Stable'],
    // A missing mood counts as 0.
    [[null, null, 3, 3], 'Declining'],
  ])('moods %j (newest first) trend %s', (moods, trend) => {
    expect(moodTrend(moods.map((m, i) => entry(9 + i, m)))).toBe(trend);
  });

  it('falls back to the moods of a part of the day without energy scores, then to 0', () => {
    const { values, peak } = energyPatterns([entry(8, 5, 4), entry(10, 5, 6), entry(13, 9), entry(15, 8), entry(3, 10, 10)]);
    expect(values).toEqual({ morning: 5, afternoon: 8.5, evening: 0 });
    expect(peak).toBe('afternoon');
    expect(energyPatterns([entry(8, 5, 5), entry(18, 3, 5)]).peak).toBe('morning');
  });
});
