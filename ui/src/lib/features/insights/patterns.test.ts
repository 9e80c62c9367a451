// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DailyMetricsRecord } from '$lib/features/insights/commands';
import { patternInsights } from './patterns';
import { day, days, hours, inputs, NOW, weekdays } from './testing/rows';
import type { InsightInputs } from './types';

/** A week of rows that no daily detector reacts to. */
const QUIET_WEEK = days({}, {}, {}, {}, {}, {}, {});

const ofType = (i: Partial<InsightInputs>, type: string) =>
  patternInsights(inputs({ daily: QUIET_WEEK, ...i })).find((p) => p.insightType === type);

const week = (...rows: Partial<DailyMetricsRecord>[]) => days(...rows);

describe('the pattern insights', () => {
  it('need seven daily rows, whatever the hourly data', () => {
    const hourly = hours({ 9: { tasksCompleted: 5 }, 10: { tasksCompleted: 5 } });
    expect(patternInsights(inputs({ daily: QUIET_WEEK.slice(1), hourly }))).toEqual([]);
    expect(patternInsights(inputs({ daily: QUIET_WEEK, hourly })).length).toBeGreaterThan(0);
  });

  it('are identified by type, key and the detection time, highest confidence first', () => {
    const found = patternInsights(
      inputs({
        daily: week(...Array.from({ length: 7 }, () => ({ tasksCompleted: 1 }))),
        hourly: hours({ 9: { tasksCompleted: 2 }, 10: { tasksCompleted: 2 }, 11: { tasksCompleted: 2 } }),
      }),
    );
    expect(found.map((p) => [p.id, p.confidence])).toEqual([
      [`productivity_window-9-11-${NOW.getTime()}`, 'very_high'],
      [`consistency_streak-7-${NOW.getTime()}`, 'very_high'],
    ]);
    expect(found[0].detectedAt).toBe(NOW.toISOString());
  });

  describe('productivity window', () => {
    const window = (filled: Parameters<typeof hours>[0]) =>
      ofType({ hourly: hours(filled) }, 'productivity_window');

    it('runs over the strong hours and ends at the hour after them', () => {
      expect(
        window({ 9: { tasksCompleted: 2 }, 10: { focusMinutes: 120 }, 11: { sessionsStarted: 2 } }),
      ).toMatchObject({
        title: 'Productivity Window: 9 AM - 12 PM',
        description: 'You have a 3-hour productivity window from 9 AM to 12 PM.',
        recommendation:
          'Protect this window for deep work. Avoid scheduling meetings during 9 AM - 12 PM.',
        dataPoints: 3,
        confidencePercent: 100,
      });
      expect(window({ 22: { tasksCompleted: 1 }, 23: { tasksCompleted: 1 } })?.title).toBe(
        'Productivity Window: 10 PM - 12 AM',
      );
    });

    it.each([
      // Three hours summing 3, then one hour of 4: the larger sum wins and one hour is no window.
      ['a single stronger hour', { 2: 1, 3: 1, 4: 1, 15: 4 }, null],
      // One hour of 5, then two hours of 1: the longer run wins.
      ['a longer later run', { 2: 5, 15: 1, 16: 1 }, ['3 PM - 5 PM', 57, 'medium']],
      ['no activity at all', {}, null],
    ])('with %s', (_name, tasks, expected) => {
      const filled = Object.fromEntries(
        Object.entries(tasks).map(([h, n]) => [h, { tasksCompleted: n }]),
      );
      const w = window(filled);
      expect(
        w ? [w.title.replace('Productivity Window: ', ''), w.confidencePercent, w.confidence] : null,
      ).toEqual(expected);
    });
  });

  describe('peak hour', () => {
    const FIVE = { 8: { tasksCompleted: 1 }, 13: { tasksCompleted: 1 }, 15: { tasksCompleted: 1 }, 17: { tasksCompleted: 1 } };

    it.each([
      [{ tasksCompleted: 6, focusMinutes: 180, sampleCount: 3 }, 'You complete about 2 tasks and focus for 1h per session around this time.'],
      [{ tasksCompleted: 3, sampleCount: 3 }, 'You complete about 1 task per session around this time.'],
      [{ focusMinutes: 135, sessionsStarted: 3, sampleCount: 3 }, 'focus for 45min per session around this time.'],
      [{ tasksCompleted: 1, focusMinutes: 1, sampleCount: 4, sessionsStarted: 6 }, ''],
    ])('describes the best hour %j', (best, detail) => {
      const p = ofType({ hourly: hours({ ...FIVE, 10: best }) }, 'peak_productivity_hour');
      expect(p?.title).toBe('Peak Hour: 10 AM');
      expect(p?.description).toBe(`You're most productive around 10 AM.${detail ? ` ${detail}` : ''}`);
      expect(p?.recommendation).toBe(
        'Schedule your most important tasks around 10 AM when your productivity is highest.',
      );
      expect(p?.dataPoints).toBe(5);
    });

    it('prefers productive minutes, and needs five hours and a quarter of the score', () => {
      const hourly = hours({ ...FIVE, 10: { focusMinutes: 600, productiveMinutes: 60 }, 11: { focusMinutes: 240, productiveMinutes: 240 } });
      expect(ofType({ hourly }, 'peak_productivity_hour')?.title).toBe('Peak Hour: 11 AM');
      const four = hours({ 8: { tasksCompleted: 1 }, 13: { tasksCompleted: 1 }, 15: { tasksCompleted: 1 }, 10: { tasksCompleted: 5 } });
      expect(ofType({ hourly: four }, 'peak_productivity_hour')).toBeUndefined();
      const even = hours({ ...FIVE, 10: { tasksCompleted: 1 } });
      expect(ofType({ hourly: even }, 'peak_productivity_hour')).toBeUndefined();
    });
  });

  it.each([
    [{ tasksCompleted: 4, focusMinutes: 240, sampleCount: 4 }, '1 task and 1h'],
    [{ tasksCompleted: 8, focusMinutes: 90, sampleCount: 4 }, '2 tasks and 23min'],
    [{ tasksCompleted: 1, focusMinutes: 60, sampleCount: 4 }, '0 tasks and 15min'],
  ])('best day of the week with Monday at %j', (monday, average) => {
    const weekday = weekdays({ 0: { tasksCompleted: 1 }, 1: monday, 3: { tasksCompleted: 1 } });
    expect(ofType({ weekday }, 'best_day_of_week')).toMatchObject({
      title: 'Best Day: Monday',
      description: `Mondays are your most productive days. You average ${average} of focus.`,
      recommendation: 'Plan challenging work for Mondays when you have more energy.',
      dataPoints: 3,
    });
  });

  it('no best day when the days are even', () => {
    const one = { tasksCompleted: 1 };
    const even = weekdays({ 0: one, 1: one, 2: one, 3: one, 4: one, 5: one, 6: one });
    expect(ofType({ weekday: even }, 'best_day_of_week')).toBeUndefined();
  });

  it.each([
    ['a clear dip', [7, 7, 4.5, 7, 7, 4.5], 'Energy Dip: 10 AM', 'Average energy: 4.5/10.'],
    ['a dip below 15 %', [7, 7, 6, 7, 7, 7], null, null],
    ['too few hours', [7, 7, 3, 7], null, null],
  ])('energy dip with %s', (_name, energies, title, tail) => {
    const filled = Object.fromEntries(
      energies.map((e, i) => [8 + i, { avgEnergy: e, sampleCount: 2 }]),
    );
    // An hour seen once does not count.
    filled[20] = { avgEnergy: 1, sampleCount: 1 };
    const p = ofType({ hourly: hours(filled) }, 'energy_dip_time');
    expect(p ? [p.title, p.description.endsWith(tail as string), p.dataPoints] : null).toEqual(
      title === null ? null : [title, true, energies.length],
    );
  });

  /** A week of [mood, tasks] days. */
  const moodWeek = (...pairs: [number, number][]) =>
    week(...pairs.map(([avgMood, tasksCompleted]) => ({ avgMood, tasksCompleted })));

  it.each([
    ['rises with mood', [4, 5, 6, 7, 8, 6, 5], [1, 2, 2, 3, 4, 3, 1], 'Mood-Productivity Link'],
    ['falls with mood', [8, 7, 6, 5, 4, 6, 7], [1, 2, 2, 3, 4, 2, 1], 'Mood Impact Detected'],
    ['does not vary', [4, 5, 6, 7, 8, 6, 5], [2, 2, 2, 2, 2, 2, 2], null],
    ['has six rows with tasks', [4, 5, 6, 7, 8, 6, 5], [1, 2, 2, 3, 4, 3, 0], null],
  ])('mood pattern where the task count %s', (_name, moods, tasks, title) => {
    const daily = moodWeek(...moods.map((m, i): [number, number] => [m, tasks[i]]));
    expect(ofType({ daily }, 'mood_pattern')?.title ?? null).toBe(title);
  });

  it('mood pattern keys its direction and reads the average mood to one decimal', () => {
    const daily = moodWeek([4, 1], [5, 2], [6, 2], [7, 3], [8, 4], [6, 3], [5.2, 1]);
    const p = ofType({ daily }, 'mood_pattern');
    expect(p?.id).toMatch(/^mood_pattern-positive-\d+$/);
    expect(p?.description).toBe(
      'Your productivity tends to increase when your mood is better. Average mood: 5.9/10.',
    );
  });

  const T = (tasksCompleted: number) => ({ tasksCompleted });
  const M = (focusMinutes: number) => ({ focusMinutes });

  it.each([
    [
      'an active streak',
      week({}, T(1), {}, M(15), T(1), T(2), M(40)),
      ['4-Day Streak Active!', "You're on a 4-day productivity streak! Keep it going.", 71, 'high'],
    ],
    [
      'a past streak',
      week(T(1), T(1), T(1), {}, M(14), T(1), {}),
      [
        'Longest Streak: 3 Days',
        "Your longest streak was 3 consecutive productive days. You've been productive 4 of the last 7 days.",
        57,
        'medium',
      ],
    ],
  ])('consistency streak with %s', (_name, daily, [title, description, percent, confidence]) => {
    expect(ofType({ daily }, 'consistency_streak')).toMatchObject({
      title,
      description,
      confidencePercent: percent,
      confidence,
      dataPoints: 7,
    });
  });

  it('consistency streak ends at a gap between rows', () => {
    const dates = ['01', '02', '04', '05', '07', '08', '09'];
    const daily = dates.map((d) => day(`2026-03-${d}`, T(1)));
    expect(ofType({ daily }, 'consistency_streak')?.title).toBe('3-Day Streak Active!');
    daily.pop();
    expect(ofType({ daily }, 'consistency_streak')).toBeUndefined();
  });

  const sessions = (...perDay: number[]) =>
    week(...perDay.map((m) => ({ focusMinutes: m, focusSessionsCount: m > 0 ? 1 : 0 })));

  it.each([
    ['short', [10, 15, 19, 19, 25, 40, 50], '15-20 minutes', '25min', 'Try gradually increasing session length by 5 minutes.'],
    ['pomodoro, tied with medium', [20, 30, 25, 31, 45, 40, 60], '30-45 minutes', '36min', 'Your session length is ideal. Stick with what works.'],
    // A day counts at most 1440 minutes.
    ['long', [46, 60, 90, 50, 10, 25, 1500], '45+ minutes', '4h 6m', 'Great deep work capacity! Make sure to take adequate breaks.'],
  ])('optimal session length, mostly %s', (_name, perDay, label, mean, recommendation) => {
    expect(ofType({ daily: sessions(...perDay) }, 'focus_session_optimal')).toMatchObject({
      title: `Optimal Session: ${label}`,
      description: `Your focus sessions average ${mean}. ${label} sessions seem to work best for you.`,
      recommendation,
      dataPoints: 7,
    });
  });

  it('no optimal session length below seven rows with sessions or a share of 0.3', () => {
    const spread = sessions(10, 25, 40, 50, 10, 25, 40);
    expect(ofType({ daily: spread }, 'focus_session_optimal')).toBeUndefined();
    const six = sessions(25, 25, 25, 25, 25, 25, 0);
    expect(ofType({ daily: six }, 'focus_session_optimal')).toBeUndefined();
  });
});
