// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { confidenceOf, formatDuration, hourLabel } from './format';
import { microInsights } from './micro';
import { day, days, hour, hours, inputs, NO_DAY } from './testing/rows';
import type { InsightInputs } from './types';

const titles = (i: InsightInputs) => microInsights(i).map((c) => c.title);
const card = (i: InsightInputs, title: string) => microInsights(i).find((c) => c.title === title);
const active = { focusMinutes: 30, tasksCompleted: 1, focusSessionsCount: 1 };

describe('the shared texts', () => {
  it.each([
    [0, '0min'],
    [45, '45min'],
    [59, '59min'],
    [60, '1h'],
    [90, '1h 30m'],
    [120, '2h'],
    [1441, '24h 1m'],
  ])('%i minutes read %s', (minutes, text) => expect(formatDuration(minutes)).toBe(text));

  it.each([
    [0, '12 AM', '00:00'],
    [9, '9 AM', '09:00'],
    [11, '11 AM', '11:00'],
    [12, '12 PM', '12:00'],
    [15, '3 PM', '15:00'],
    [23, '11 PM', '23:00'],
    [24, '12 AM', '00:00'],
  ])('hour %i reads %s, or %s in the 24-hour form', (h, text, text24) => {
    expect(hourLabel(h)).toBe(text);
    expect(hourLabel(h, true)).toBe(text24);
  });

  it.each([
    [0.85, 'very_high'],
    [0.849, 'high'],
    [0.7, 'high'],
    [0.69, 'medium'],
    [0.5, 'medium'],
    [0.49, 'low'],
  ])('strength %f is %s', (x, confidence) => expect(confidenceOf(x)).toBe(confidence));
});

describe('the micro-insight cards', () => {
  it('greet a new user with today, the first session and the first task, in that order', () => {
    const cards = microInsights(
      inputs({
        daily: [day('2026-03-10', { focusMinutes: 25, focusSessionsCount: 1, tasksCompleted: 1 })],
        today: { ...NO_DAY, focusMinutes: 25, sessionsStarted: 1, tasksCompleted: 1 },
      }),
    );
    expect(cards).toEqual([
      {
        type: 'daily_summary',
        title: 'Today',
        value: 25,
        description: '25min focused, 1 task done.',
        accentColor: 'teal',
        dataPoints: 1,
        category: 'celebration',
      },
      {
        type: 'first_session',
        title: 'First session',
        value: 25,
        description: '25 minutes focused. Great start.',
        accentColor: 'teal',
        dataPoints: 1,
        category: 'celebration',
      },
      {
        type: 'first_task',
        title: 'First task',
        value: 1,
        description: "First task completed. You're building momentum.",
        accentColor: 'teal',
        dataPoints: 1,
        category: 'celebration',
      },
    ]);
  });

  it.each([
    [{ focusMinutes: 90 }, '1h 30m focused.'],
    [{ tasksCompleted: 3 }, '3 tasks done.'],
    [{ focusMinutes: 0, tasksCompleted: 0 }, null],
  ])('today %j reads %s', (today, description) => {
    const c = card(inputs({ today: { ...NO_DAY, ...today } }), 'Today');
    expect(c?.description ?? null).toBe(description);
  });

  it('leave the first-time cards out from the second day of data or with more than one', () => {
    const today = { ...NO_DAY, focusMinutes: 50, sessionsStarted: 2, tasksCompleted: 2 };
    expect(titles(inputs({ daily: days(active), today }))).toEqual(['Today']);
    const first = { ...today, sessionsStarted: 1, tasksCompleted: 1 };
    expect(titles(inputs({ daily: days(active, active), today: first }))).not.toContain('First task');
  });

  it('give "This week" from seven daily rows, not six', () => {
    const week = days(
      { focusMinutes: 2000, tasksCompleted: 1 },
      active,
      active,
      {},
      active,
      active,
      active,
    );
    expect(card(inputs({ daily: week }), 'This week')).toMatchObject({
      value: '26h 30m',
      description: '26h 30m focus, 6 tasks across 6 active days.',
      dataPoints: 7,
    });
    expect(card(inputs({ daily: week.slice(1) }), 'This week')).toBeUndefined();
  });

  it.each([
    [{ focusMinutes: 60 }, { focusMinutes: 90 }, '+30min', '30min more than yesterday.'],
    [{ focusMinutes: 150 }, { focusMinutes: 30 }, '-2h', '2h less than yesterday.'],
    [{ tasksCompleted: 1 }, { tasksCompleted: 3 }, '+2', '2 more tasks than yesterday.'],
    [{ tasksCompleted: 1 }, { tasksCompleted: 2 }, '+1', '1 more task than yesterday.'],
    [{ tasksCompleted: 3 }, { tasksCompleted: 2 }, -1, '1 fewer task than yesterday.'],
    [active, active, '=', 'Same focus time as yesterday. Consistency counts.'],
  ])('compare %j with the latest %j: %s', (previous, latest, value, description) => {
    const c = card(inputs({ daily: days(previous, latest) }), 'vs Yesterday');
    expect(c).toMatchObject({ value, description, dataPoints: 2, category: 'comparison' });
  });

  it('compare the last two rows whatever the gap, and only when both were active', () => {
    const apart = [day('2026-03-01', { focusMinutes: 60 }), day('2026-03-10', { focusMinutes: 90 })];
    expect(card(inputs({ daily: apart }), 'vs Yesterday')?.value).toBe('+30min');
    expect(card(inputs({ daily: days(active, {}) }), 'vs Yesterday')).toBeUndefined();
    expect(card(inputs({ daily: days({}, active) }), 'vs Yesterday')).toBeUndefined();
  });

  it.each([
    ['three days in a row', days(active, active, active), 3],
    ['an inactive day before the last two', days(active, {}, active, active), 2],
    ['an inactive latest day', days(active, active, {}), null],
    [
      'Monday, Tuesday and Thursday',
      [day('2026-03-09', active), day('2026-03-10', active), day('2026-03-12', active)],
      null,
    ],
  ])('count the streak over %s', (_name, daily, streak) => {
    const c = card(inputs({ daily }), 'Streak');
    expect(c ? [c.value, c.dataPoints, c.description] : null).toEqual(
      streak === null ? null : [streak, streak, `${streak} days in a row. Consistency is your superpower.`],
    );
  });

  it.each([
    [30, 30, 'Avg 30min sessions. Healthy Pomodoro length.'],
    [20, 20, 'Avg 20min sessions. Healthy Pomodoro length.'],
    [31, 31, 'Avg 31min sessions. Deep work mode.'],
    [19.4, 19, 'Avg 19min sessions. Short bursts work for you.'],
    [90, 90, 'Avg 1h 30m sessions. Deep work mode.'],
  ])('read an average of %f minutes a session as %i', (perSession, value, description) => {
    const row = { focusMinutes: perSession * 2, focusSessionsCount: 2 };
    const c = card(inputs({ daily: days(row, {}, row) }), 'Session length');
    expect(c).toMatchObject({ value, description, dataPoints: 2 });
  });

  it('need two rows with sessions for the session length', () => {
    const daily = days({ focusMinutes: 30, focusSessionsCount: 1 }, { tasksCompleted: 2 });
    expect(card(inputs({ daily }), 'Session length')).toBeUndefined();
  });

  it.each([
    [8, 5.5, '+2.5', 'Mood 8 vs energy 5.5. Consider sleep or exercise patterns.'],
    [4, 7, -3, 'Energy 7 vs mood 4. Physical energy is strong.'],
    [6, 4.1, null, null],
  ])('set mood %f against energy %f', (avgMood, avgEnergy, value, description) => {
    const row = { avgMood, avgEnergy };
    const c = card(inputs({ daily: days(row, row, {}, row) }), 'Mood vs Energy');
    expect(c ? [c.value, c.description, c.dataPoints] : null).toEqual(
      value === null ? null : [value, description, 3],
    );
  });

  it('give an early peak hour from four days, preferring productive minutes', () => {
    const hourly = hours({
      9: { focusMinutes: 200, productiveMinutes: 20, restorativeMinutes: 10 },
      14: { focusMinutes: 60, productiveMinutes: 60 },
      16: { focusMinutes: 60 },
    });
    const four = days(active, active, active, active);
    expect(card(inputs({ daily: four, hourly }), 'Early signal')).toMatchObject({
      value: '2 PM',
      description: '2 PM looks promising for deep work (preliminary).',
      dataPoints: 4,
    });
    expect(card(inputs({ daily: four.slice(1), hourly }), 'Early signal')).toBeUndefined();
  });

  it('keep the early peak hour back when the best hour has tasks but no focus', () => {
    const hourly = hours({ 8: { tasksCompleted: 4 }, 9: { tasksCompleted: 1 }, 10: { tasksCompleted: 1 } });
    const four = days(active, active, active, active);
    expect(card(inputs({ daily: four, hourly }), 'Early signal')).toBeUndefined();
  });

  it('never write NaN or null from rows of nulls', () => {
    const nulls = {
      tasksCompleted: null,
      focusMinutes: null,
      focusSessionsCount: null,
      avgMood: null,
      avgEnergy: null,
    };
    const daily = [...days(nulls, nulls, nulls, nulls, nulls, nulls), ...days(active)];
    const hourly = Array.from({ length: 24 }, (_, h) =>
      hour(h, { tasksCompleted: null, focusMinutes: h === 9 ? 30 : null, productiveMinutes: null }),
    );
    const text = JSON.stringify(microInsights(inputs({ daily, hourly })));
    expect(text).not.toMatch(/NaN|null|undefined/);
  });
});
