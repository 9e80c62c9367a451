// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildWeeklyGoals,
  drawDailyQuests,
  EASY_QUESTS,
  GOAL_DEFINITIONS,
  MEDIUM_QUESTS,
  questMultiplier,
  shuffle,
  STRETCH_QUESTS,
  type LastWeek,
} from './quests';

/** Draws that hand out the given values in order, then 0.99. */
function scripted(...values: number[]): () => number {
  return () => (values.length > 0 ? (values.shift() as number) : 0.99);
}

const ids = (defs: readonly { id: string }[]) => defs.map((d) => d.id);
const OTHERS = GOAL_DEFINITIONS.filter((g) => !g.anchor).map((g) => g.id);

/** The shuffle draws that put the six other goals in the given order. */
function drawsFor(order: string[]): number[] {
  const out = [...OTHERS];
  const draws: number[] = [];
  for (let i = out.length - 1; i > 0; i--) {
    const j = out.indexOf(order[i]);
    draws.push((j + 0.5) / (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return draws;
}

/** The goals of a week, with the two given ones drawn. */
function goalsWith(last: LastWeek, first: string, second: string) {
  const rest = OTHERS.filter((id) => id !== first && id !== second);
  return buildWeeklyGoals(last, scripted(...drawsFor([first, second, ...rest])));
}

describe('drawing the daily quests', () => {
  it('gives easy, medium and stretch, fresh and unfinished, avoiding recent ids', () => {
    const recent = ['quick_focus', 'first_step', 'pomodoro'];
    const quests = drawDailyQuests(0, recent, scripted(0, 0, 0));
    expect(quests.map((q) => [q.definition.id, q.definition.difficulty, q.progress, q.completed])).toEqual([
      ['warm_up', 'easy', 0, false],
      ['double_down', 'medium', 0, false],
      ['deep_dive', 'stretch', 0, false],
    ]);
    expect(quests[0].definition).not.toHaveProperty('isContextual');
  });

  it('draws from the whole pool when every id of it is recent', () => {
    const all = ids(EASY_QUESTS);
    expect(drawDailyQuests(0, all, scripted(0))[0].definition.id).toBe('quick_focus');
    expect(drawDailyQuests(0, all, scripted(0.95))[0].definition.id).toBe('plan_one');
    // One left: it is the only choice whatever the draw.
    expect(drawDailyQuests(0, all.slice(1), scripted(0))[0].definition.id).toBe('quick_focus');
  });

  it.each([
    ['no minutes yesterday, a low draw', 0, 0.1, null],
    ['100 minutes, a draw below 0.5', 100, 0.49, 110],
    ['100 minutes, a draw of 0.5', 100, 0.5, null],
    ['20 minutes, a low draw', 20, 0.2, 30],
    ['45 minutes, a low draw', 45, 0.2, 49],
  ])('Beat Yesterday with %s', (_name, yesterday, draw, target) => {
    const third = drawDailyQuests(yesterday, [], scripted(0, 0, draw, 0))[2].definition;
    if (target === null) {
      expect(ids(STRETCH_QUESTS)).toContain(third.id);
      return;
    }
    expect(third).toEqual({
      id: 'beat_yesterday',
      title: 'Beat Yesterday',
      description: `Focus for ${target} minutes today`,
      xpReward: 125,
      type: 'minutes',
      target,
      difficulty: 'stretch',
      isContextual: true,
    });
  });

  it('makes no Beat Yesterday draw without minutes yesterday', () => {
    // The third draw picks the stretch quest directly.
    expect(drawDailyQuests(0, [], scripted(0, 0, 0.95))[2].definition.id).toBe('plan_your_day');
  });

  it('copies the definitions, so progress on one day leaves the pools alone', () => {
    const [first] = drawDailyQuests(0, [], scripted(0));
    first.definition.target = 99;
    expect(EASY_QUESTS[0].target).toBe(15);
    expect(MEDIUM_QUESTS).toHaveLength(10);
  });
});

describe('the weekly goals', () => {
  const BUSY: LastWeek = { minutes: 300, tasks: 12, questDays: 6, categories: 5 };
  const EMPTY: LastWeek = { minutes: 0, tasks: 0, questDays: 0, categories: 0 };

  it('take the two anchors first, at 500, and two others at 625', () => {
    const goals = goalsWith(BUSY, 'weekly_deep_focus', 'weekly_categories');
    expect(goals.map((g) => [g.id, g.xpReward, g.progress, g.completed])).toEqual([
      ['weekly_focus_hours', 500, 0, false],
      ['weekly_tasks', 500, 0, false],
      ['weekly_deep_focus', 625, 0, false],
      ['weekly_categories', 625, 0, false],
    ]);
    expect(goals[0]).toMatchObject({ title: 'Focus Time', type: 'weekly_minutes', target: 330 });
    expect(goals[0].description).toBe('Focus for 5.5 hours this week');
    expect(goals[1]).toMatchObject({ title: 'Task Completion', target: 13, description: 'Complete 13 tasks this week' });
  });

  it.each([
    ['a busy week', BUSY, 'weekly_deep_focus', 6, 'Complete 6 sessions of 25+ minutes'],
    ['a busy week', BUSY, 'weekly_categories', 6, 'Use 6 different task categories'],
    ['a busy week', BUSY, 'weekly_self_care', 5, 'Take 5 break sessions this week'],
    ['a busy week', BUSY, 'weekly_streak', 7, 'Complete at least 1 quest on 7 different days'],
    ['an empty week', EMPTY, 'weekly_streak', 4, 'Complete at least 1 quest on 4 different days'],
    ['an empty week', EMPTY, 'weekly_deep_focus', 5, 'Complete 5 sessions of 25+ minutes'],
    ['an empty week', EMPTY, 'weekly_categories', 3, 'Use 3 different task categories'],
    ['an empty week', EMPTY, 'weekly_self_care', 5, 'Take 5 break sessions this week'],
    ['an empty week', EMPTY, 'weekly_awareness', 5, 'Complete 5 mood check-ins this week'],
    ['an empty week', EMPTY, 'weekly_planning', 7, 'Schedule 7 tasks this week'],
    ['ten hours', { ...EMPTY, minutes: 600 }, 'weekly_self_care', 8, 'Take 8 break sessions this week'],
    ['ten hours', { ...EMPTY, minutes: 600 }, 'weekly_deep_focus', 12, 'Complete 12 sessions of 25+ minutes'],
    ['two days of quests', { ...EMPTY, questDays: 4 }, 'weekly_streak', 5, 'Complete at least 1 quest on 5 different days'],
  ])('after %s, %s aims at %d', (_week, last, id, target, description) => {
    const other = id === 'weekly_planning' ? 'weekly_awareness' : 'weekly_planning';
    const goal = goalsWith(last, id, other)[2];
    expect(goal).toMatchObject({ id, target, description, xpReward: 625 });
  });

  it.each([
    [EMPTY, 180, 'Focus for 3 hours this week', 10],
    [{ ...EMPTY, minutes: 200, tasks: 30 }, 220, 'Focus for 3.7 hours this week', 33],
  ])('anchor targets and hour texts', (last, minutes, description, tasks) => {
    const [focus, done] = buildWeeklyGoals(last, scripted());
    expect([focus.target, focus.description, done.target]).toEqual([minutes, description, tasks]);
  });

  it('shuffles with every order equally likely', () => {
    const seen = new Set<string>();
    for (const first of [0.1, 0.5, 0.9]) {
      for (const second of [0.25, 0.75]) seen.add(shuffle(['a', 'b', 'c'], scripted(first, second)).join(''));
    }
    expect(seen.size).toBe(6);
  });
});

describe('the quest multiplier', () => {
  it.each([
    [0, 1.5],
    [0.1199, 1.5],
    [0.12, 2],
    [0.1799, 2],
    [0.18, 1],
    [0.99, 1],
  ])('a draw of %d pays ×%d', (draw, multiplier) => {
    expect(questMultiplier(draw)).toBe(multiplier);
  });
});
