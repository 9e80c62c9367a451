import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { EASY_QUESTS, MEDIUM_QUESTS, STRETCH_QUESTS } from '$lib/features/progression/quests';
import type { GoalEntry, QuestEntry } from '$lib/features/progression/record';
import { createCelebrationStore, type CelebrationStore, type ToneContext } from '../celebration/store';
import {
  createProgressionStore,
  defaultRecord,
  LEGACY_BADGE_KEY,
  LEGACY_PROGRESSION_KEY,
  SAVE_DELAY_MS,
  type ProgressionRecord,
  type ProgressionStorage,
  type ProgressionStore,
} from './store';

// Wednesday 11 March 2026, noon local time; its week began on Monday the 9th.
const at = (day: number, hour = 12, minute = 0) => new Date(2026, 2, day, hour, minute);
const date = (day: number) => `2026-03-${String(day).padStart(2, '0')}`;

const DEFINITIONS = [...EASY_QUESTS, ...MEDIUM_QUESTS, ...STRETCH_QUESTS];
function quest(id: string, progress = 0, completed = false): QuestEntry {
  const definition = DEFINITIONS.find((d) => d.id === id);
  if (!definition) throw new Error(id);
  return { definition: { ...definition }, progress, completed };
}

function goal(id: string, type: string, target: number, progress = 0, anchor = false): GoalEntry {
  return { id, title: id, description: '', xpReward: anchor ? 500 : 625, type, target, progress, completed: false };
}

const GOALS = [
  goal('weekly_focus_hours', 'weekly_minutes', 180, 0, true),
  goal('weekly_tasks', 'weekly_tasks', 10, 0, true),
  goal('weekly_streak', 'weekly_streak', 4),
  goal('weekly_self_care', 'weekly_breaks', 5),
];

let now: Date;
let draws: number[];
let bridge: FakeBridge;
let stored: string | null;
let failSaves: boolean;
let celebration: CelebrationStore;
let levelUps: MockInstance;
let quests: MockInstance;
let bonuses: MockInstance;
let celebrates: MockInstance;
let errors: string[];
let logs: string[];
let warnings: string[];

/** In [0, 1): the queued draws first, then 0.99 (last choices, no bonus, no multiplier). */
const rng = () => (draws.length > 0 ? (draws.shift() as number) : 0.99);

/** A stored record of today: the default with the given keys. */
function record(overrides: Partial<ProgressionRecord> = {}): ProgressionRecord {
  return {
    ...defaultRecord(now, () => 0.99),
    dailyQuests: [quest('quick_focus'), quest('pomodoro'), quest('deep_dive')],
    weeklyGoals: structuredClone(GOALS),
    ...overrides,
  };
}

class MemoryStorage implements ProgressionStorage {
  constructor(readonly items: Map<string, string> = new Map()) {}
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

const silentAudio = (): ToneContext => {
  const param = { setValueAtTime: () => {}, exponentialRampToValueAtTime: () => {} };
  return {
    currentTime: 0,
    destination: {},
    createOscillator: () => ({ type: 'sine', frequency: param, connect: () => {}, start: () => {}, stop: () => {} }),
    createGain: () => ({ gain: param, connect: () => {} }),
  } as unknown as ToneContext;
};

interface OpenOptions {
  storage?: ProgressionStorage;
  target?: EventTarget;
  /** The draws of the first load; the fresh record made with the store takes its own before. */
  loadDraws?: number[];
}

async function open(initial: ProgressionRecord | string | null, options: OpenOptions = {}): Promise<ProgressionStore> {
  stored = initial === null || typeof initial === 'string' ? initial : JSON.stringify(initial);
  const store = createProgressionStore({
    clock: () => now,
    rng,
    storage: options.storage ?? new MemoryStorage(),
    celebration,
    target: options.target ?? null,
  });
  draws = [...(options.loadDraws ?? [])];
  await store.ready;
  return store;
}

const saves = () => bridge.callsOf('save_progression').map((args) => JSON.parse(String(args.data)));
const savedCount = () => bridge.callsOf('save_progression').length;
const settle = () => vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  now = at(11);
  draws = [];
  failSaves = false;
  bridge = installFakeBridge({
    handlers: {
      get_progression: () => stored,
      save_progression: ({ data }) => {
        if (failSaves) throw 'database is locked';
        stored = String(data);
        return null;
      },
    },
  });
  celebration = createCelebrationStore({
    rng: () => 0,
    audio: silentAudio,
    confetti: () => {},
    matchMedia: () => ({ matches: false }),
  });
  levelUps = vi.spyOn(celebration, 'levelUp');
  quests = vi.spyOn(celebration, 'celebrateQuest');
  bonuses = vi.spyOn(celebration, 'celebrateBonus');
  celebrates = vi.spyOn(celebration, 'celebrate');
  errors = [];
  logs = [];
  warnings = [];
  const line = (into: string[]) => (...args: unknown[]) => void into.push(args.map(String).join(' '));
  vi.spyOn(console, 'error').mockImplementation(line(errors));
  vi.spyOn(console, 'log').mockImplementation(line(logs));
  vi.spyOn(console, 'warn').mockImplementation(line(warnings));
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('awarding experience', () => {
  it('one point past 499 reaches level 5 once and unlocks its item', async () => {
    const store = await open(record({ totalXp: 499, level: 4, xpIntoCurrentLevel: 199, xpForNextLevel: 200 }));
    expect(store.awardBadgeTierXp('first', 1)).toBe(true);
    expect(get(store)).toMatchObject({ totalXp: 500, level: 5, xpIntoCurrentLevel: 0, xpForNextLevel: 280 });
    expect(levelUps.mock.calls).toEqual([[5]]);
    expect(get(store).unlockedItems).toEqual(['night_owl_theme', 'badge:first']);
    expect(get(store.xpProgress)).toEqual({ current: 0, needed: 280, percent: 0 });
  });

  it('one award across many levels announces the last and lists every item reached, in order', async () => {
    const store = await open(record());
    store.awardBadgeTierXp('big', 3560);
    expect(get(store)).toMatchObject({ totalXp: 3560, level: 10, xpIntoCurrentLevel: 0, xpForNextLevel: 1502 });
    expect(levelUps.mock.calls).toEqual([[10]]);
    expect(get(store).unlockedItems).toEqual(['night_owl_theme', 'achievement_hunter', 'badge:big']);
    store.awardBadgeTierXp('more', 28059 - 3560);
    expect(get(store)).toMatchObject({ level: 16, xpForNextLevel: 11298 });
    expect(get(store).unlockedItems.slice(3)).toEqual(['custom_sounds', 'badge:more']);
  });

  it('a stored level that disagrees with the experience is set right by the next award', async () => {
    const store = await open(record({ totalXp: 600, level: 1 }));
    expect(get(store.level)).toBe(1);
    store.awardBadgeTierXp('any', 10);
    expect(get(store)).toMatchObject({ level: 5, xpIntoCurrentLevel: 110 });
    expect(levelUps.mock.calls).toEqual([[5]]);
  });
});

describe('completed focus sessions', () => {
  it.each([
    ['the first of the day', 25, 0, 1, true, 275],
    ['a later one', 25, 0, 1, false, 250],
    ['the first with a 3-day streak', 25, 3, 1, true, 357],
    ['the first with a 12-day streak: 100 %, not 120 %', 25, 12, 1, true, 550],
    ['a later one with a 20-day streak', 25, 20, 1, false, 500],
    ['a break block, later in the day', 30, 0, 0.5, false, 150],
    ['a break block, first of the day', 30, 0, 0.5, true, 175],
    ['a block worth 1.5', 7, 0, 1.5, false, 105],
  ])('%s earns its experience', async (_name, minutes, streak, multiplier, first, xp) => {
    const store = await open(
      record(first ? {} : { lastSessionDate: date(11), firstSessionToday: false }),
    );
    expect(store.trackSessionComplete(minutes, streak, multiplier)).toBe(xp);
    expect(get(store).firstSessionToday).toBe(false);
  });

  it('pays the first-session bonus once a logical day', async () => {
    const store = await open(record());
    expect([25, 25].map((m) => store.trackSessionComplete(m, 0))).toEqual([275, 250]);
    now = at(12, 3, 59);
    expect(store.trackSessionComplete(25, 0)).toBe(250);
    now = at(12, 4, 0);
    // The day turned without a load: the bonus follows the new date all the same.
    expect(store.trackSessionComplete(25, 0)).toBe(275);
    expect(get(store).lastSessionDate).toBe(date(12));
  });

  it('counts the session into today, the week and the quests', async () => {
    const store = await open(
      record({ dailyQuests: [quest('get_started'), quest('momentum'), quest('hour_power')], todaySessionCount: 1 }),
    );
    store.trackSessionComplete(40, 0);
    const r = get(store);
    expect(r).toMatchObject({
      todaySessionCount: 2,
      todayFocusMinutes: 40,
      longestSessionToday: 40,
      weeklyLongestSession: 40,
      weeklyDeepFocusSessions: 1,
      lastActiveDate: date(11),
      todayBreaksTaken: 0,
    });
    expect(r.dailyQuests.map((q) => [q.progress, q.completed])).toEqual([
      [1, true],
      [40, false],
      [40, false],
    ]);
    expect(r.weeklyGoals[0].progress).toBe(40);
  });

  it('a break block counts as a break for the quest and the goal', async () => {
    const store = await open(record({ dailyQuests: [quest('take_a_break'), quest('pomodoro'), quest('deep_dive')] }));
    store.trackSessionComplete(30, 0, 0.5);
    const r = get(store);
    expect([r.todayBreaksTaken, r.weeklyBreaksTaken]).toEqual([1, 1]);
    expect(r.dailyQuests[0]).toMatchObject({ progress: 1, completed: true });
    expect(r.weeklyGoals[3].progress).toBe(1);
  });

  it.each([
    ['9:59', 9, 59, 1, 0],
    ['10:00', 10, 0, 0, 0],
    ['19:59', 19, 59, 0, 0],
    ['20:00', 20, 0, 0, 1],
  ])('a session at %s advances the early and late quests by the local hour', async (_t, hour, minute, early, late) => {
    now = at(11, hour, minute);
    const store = await open(record({ dailyQuests: [quest('early_bird'), quest('night_owl'), quest('deep_dive')] }));
    store.trackSessionComplete(5, 0);
    expect(get(store).dailyQuests.slice(0, 2).map((q) => q.progress)).toEqual([early, late]);
  });
});

describe('completed tasks', () => {
  it('pays once per task and logical day, with the streak capped at 50 %', async () => {
    const store = await open(record());
    expect(store.trackTaskComplete(0, 't1', 'work')).toBe(50);
    expect(store.trackTaskComplete(0, 't1', 'work')).toBe(0);
    expect(store.trackTaskComplete(3, 't2', null)).toBe(57);
    expect(store.trackTaskComplete(20, 't3', 'work')).toBe(75);
    expect(get(store)).toMatchObject({
      totalXp: 182,
      todayTasksCompleted: 3,
      completedTaskIds: ['t1', 't2', 't3'],
      weeklyCategoriesUsed: ['work'],
      todayCategoriesWorked: ['work'],
    });
  });

  it('without an id warns and pays nothing', async () => {
    const store = await open(record());
    expect(store.trackTaskComplete(5, '', 'work')).toBe(0);
    expect(store.trackTaskComplete(5, null, 'work')).toBe(0);
    expect(warnings).toEqual([
      '[Progression] trackTaskComplete called without taskId, skipping',
      '[Progression] trackTaskComplete called without taskId, skipping',
    ]);
    expect(get(store).totalXp).toBe(0);
  });

  it('advances variety only for a category new today and sets the category goal to the week count', async () => {
    const store = await open(
      record({
        dailyQuests: [quest('first_step'), quest('mix_it_up'), quest('task_master')],
        weeklyGoals: [...structuredClone(GOALS.slice(0, 2)), goal('weekly_categories', 'weekly_categories', 3), GOALS[2]],
        weeklyCategoriesUsed: ['rest'],
      }),
    );
    store.trackTaskComplete(0, 'a', 'work');
    store.trackTaskComplete(0, 'b', 'work');
    store.trackTaskComplete(0, 'c', 'learning');
    const r = get(store);
    expect(r.dailyQuests.map((q) => q.progress)).toEqual([1, 2, 3]);
    expect(r.dailyQuests[1].completed).toBe(true);
    expect(r.weeklyGoals[1].progress).toBe(3);
    expect(r.weeklyGoals[2]).toMatchObject({ progress: 3, completed: true });
    expect(r.weeklyCategoriesUsed).toEqual(['rest', 'work', 'learning']);
  });
});

describe('badge tiers', () => {
  it('award once; only 50 or more is celebrated', async () => {
    const store = await open(record());
    expect(store.awardBadgeTierXp('starter', 40)).toBe(true);
    expect(store.awardBadgeTierXp('starter', 40)).toBe(false);
    expect(get(store).totalXp).toBe(40);
    expect(celebrates).not.toHaveBeenCalled();
    expect(store.isBadgeUnlocked('starter')).toBe(true);
    expect(store.awardBadgeTierXp('bigger', 50)).toBe(true);
    expect(celebrates.mock.calls).toEqual([['session', 50]]);
    expect(store.isBadgeUnlocked('other')).toBe(false);
  });
});

describe('the comeback bonus', () => {
  it('pays 15 a day away on load, once a day, and again the next day while still away', async () => {
    const store = await open(record({ lastActiveDate: date(7) }));
    expect(get(store).totalXp).toBe(60);
    expect(get(store.comeback)).toEqual({ xp: 60, days: 4 });
    store.dismissComeback();
    expect(get(store.comeback)).toEqual({ xp: 0, days: 0 });

    await store.load();
    expect(get(store).totalXp).toBe(60);

    now = at(12, 4, 0);
    await store.load();
    expect(get(store).totalXp).toBe(135);
    expect(get(store.comeback)).toEqual({ xp: 75, days: 5 });
    // What was paid is in the record; the amount waiting to be paid is not a key of it.
    await settle();
    expect(Object.keys(saves().at(-1)).sort()).toEqual(Object.keys(get(store)).sort());
    expect(saves().at(-1).totalXp).toBe(135);
  });

  it.each([
    ['yesterday', date(10), at(11), 0],
    ['two days ago', date(9), at(11), 30],
    ['two days ago, read before 04:00: one logical day', date(9), at(11, 3, 30), 0],
    ['twenty days ago: at most 150', '2026-02-19', at(11), 150],
    ['never', '', at(11), 0],
    ['on a text that is no date', '2026-02-30', at(11), 0],
    ['on a later day', date(20), at(11), 0],
  ])('last active %s', async (_name, lastActiveDate, when, xp) => {
    now = when;
    const store = await open(record({ lastActiveDate }));
    expect(get(store).totalXp).toBe(xp);
    expect(get(store.comeback).xp).toBe(xp);
  });

  it('is counted in whole days whatever the clock changes between them', async () => {
    // 29 March: the clocks go forward in Berlin.
    now = at(30, 12);
    const store = await open(record({ lastActiveDate: '2026-03-26' }));
    expect(get(store.comeback)).toEqual({ xp: 60, days: 4 });
  });
});

describe('check-ins and scheduling', () => {
  it('set the mood quests to the count: lowered while open, never reopened once completed', async () => {
    const store = await open(
      record({ dailyQuests: [quest('check_in'), quest('full_check_in'), quest('deep_dive')], lastActiveDate: '' }),
    );
    store.reconcileMoodCheckins(1, 3);
    let r = get(store);
    expect(r.dailyQuests.slice(0, 2).map((q) => [q.progress, q.completed])).toEqual([
      [1, true],
      [1, false],
    ]);
    expect([r.todayMoodCheckins, r.weeklyMoodCheckins, r.lastActiveDate]).toEqual([1, 3, date(11)]);
    store.reconcileMoodCheckins(0, 3);
    r = get(store);
    expect(r.dailyQuests.slice(0, 2).map((q) => [q.progress, q.completed])).toEqual([
      [1, true],
      [0, false],
    ]);
    store.reconcileMoodCheckins(2, 4);
    expect(get(store).dailyQuests[1]).toMatchObject({ progress: 2, completed: true });
  });

  it('a check-in count of 0 leaves the last active date', async () => {
    const store = await open(record({ lastActiveDate: date(10) }));
    store.reconcileMoodCheckins(0, 0);
    expect(get(store).lastActiveDate).toBe(date(10));
  });

  it('scheduling counts today and this week and advances the planning quest and goal', async () => {
    const store = await open(
      record({
        dailyQuests: [quest('plan_one'), quest('pomodoro'), quest('plan_your_day')],
        weeklyGoals: [...structuredClone(GOALS.slice(0, 3)), goal('weekly_planning', 'weekly_planning', 7)],
      }),
    );
    store.trackTaskScheduled();
    store.trackTaskScheduled();
    const r = get(store);
    expect([r.todayTasksScheduled, r.weeklyTasksScheduled, r.lastActiveDate]).toEqual([2, 2, date(11)]);
    expect(r.dailyQuests.map((q) => q.progress)).toEqual([1, 0, 2]);
    expect(r.weeklyGoals[3].progress).toBe(2);
  });
});

describe('quest completions', () => {
  it('two 10-minute sessions complete Quick Focus at 10, then 15', async () => {
    const store = await open(record({ lastSessionDate: date(11), firstSessionToday: false }));
    store.trackSessionComplete(10, 0);
    expect(get(store).dailyQuests[0]).toMatchObject({ progress: 10, completed: false });
    store.trackSessionComplete(10, 0);
    expect(get(store).dailyQuests[0]).toMatchObject({ progress: 15, completed: true });
    expect(get(store).totalXp).toBe(200 + 50);
    expect(quests.mock.calls).toEqual([['Quick Focus', 50]]);
  });

  it.each([
    ['×2 on 75', 'pomodoro', 25, 0.15, 150, 2],
    ['×1.5 on 85, rounded down', 'half_hour', 30, 0.05, 127, 1.5],
  ])('a multiplier of %s is announced as a bonus only', async (_name, id, minutes, draw, paid, multiplier) => {
    const store = await open(
      record({
        totalXp: 1720,
        level: 8,
        dailyQuests: [quest('get_started', 1, true), quest(id), quest('deep_dive')],
        lastSessionDate: date(11),
        firstSessionToday: false,
        bonusQuestSpawned: true,
      }),
    );
    draws.push(draw);
    const xp = store.trackSessionComplete(minutes, 0);
    const title = quest(id).definition.title;
    expect(get(store).totalXp).toBe(1720 + xp + paid);
    expect(levelUps).not.toHaveBeenCalled();
    expect(bonuses.mock.calls).toEqual([[title, multiplier, paid]]);
    expect(quests).not.toHaveBeenCalled();
    expect(get(store)).toMatchObject({ lastBonusMultiplier: multiplier, lastBonusQuestId: id });
    expect(get(celebration).toastMessage).toBe(`${multiplier >= 2 ? 'Double XP! ' : 'Bonus! '}${title}`);
  });

  it('two quests completed by one event are paid as one sum: one level, then bonus before quests', async () => {
    const store = await open(
      record({ totalXp: 20, level: 1, dailyQuests: [quest('check_in'), quest('full_check_in'), quest('deep_dive')] }),
    );
    // Check In at ×1, no bonus quest, Full Check-In at ×2.
    draws.push(0.99, 0.99, 0.15);
    store.reconcileMoodCheckins(2, 2);
    expect(get(store)).toMatchObject({ totalXp: 20 + 45 + 170, level: 3 });
    expect(levelUps.mock.calls).toEqual([[3]]);
    expect(bonuses.mock.calls).toEqual([['Full Check-In', 2, 170]]);
    expect(quests.mock.calls).toEqual([['Check In', 45]]);
    expect(levelUps.mock.invocationCallOrder[0]).toBeLessThan(bonuses.mock.invocationCallOrder[0]);
    expect(bonuses.mock.invocationCallOrder[0]).toBeLessThan(quests.mock.invocationCallOrder[0]);
  });

  it('the first completion of the day may spawn a bonus quest, which the same event advances', async () => {
    const store = await open(record({ dailyQuests: [quest('check_in'), quest('pomodoro'), quest('deep_dive')] }));
    // ×1, then the 30 % chance, then the last of the twenty easy and medium quests.
    draws.push(0.99, 0.29, 0.99);
    store.reconcileMoodCheckins(1, 1);
    expect(get(store.bonusQuest)).toEqual({
      definition: { ...quest('full_check_in').definition, id: 'bonus_full_check_in', xpReward: 127 },
      progress: 1,
      completed: false,
    });
    store.reconcileMoodCheckins(1, 1);
    expect(get(store).bonusQuest).toMatchObject({ progress: 1, completed: false });
    const before = get(store).totalXp;
    store.reconcileMoodCheckins(2, 2);
    // Paid whole, without a draw for a multiplier and without an announcement.
    expect(get(store).bonusQuest).toMatchObject({ progress: 2, completed: true });
    expect(get(store).totalXp).toBe(before + 127);
    expect(quests.mock.calls).toEqual([['Check In', 45]]);
    expect(bonuses).not.toHaveBeenCalled();
  });

  it('the bonus chance comes once a day: a miss leaves no bonus quest for the day', async () => {
    const store = await open(record({ dailyQuests: [quest('get_started'), quest('double_down'), quest('marathon')] }));
    draws.push(0.99, 0.3);
    store.trackSessionComplete(5, 0);
    expect(get(store)).toMatchObject({ bonusQuestSpawned: true, bonusQuest: null });
    draws.push(0.99, 0.0, 0.0);
    store.trackSessionComplete(5, 0);
    expect(get(store).dailyQuests[1].completed).toBe(true);
    expect(get(store).bonusQuest).toBeNull();
  });

  it('quests completed on three logical days of a week set the consistency goal to 3', async () => {
    now = at(9);
    const store = await open(record());
    store.trackSessionComplete(15, 0);
    expect(get(store).weeklyGoals[2].progress).toBe(1);

    // Before 04:00 the 10th is still the 9th: a completion then adds no quest day.
    now = at(10, 3, 59);
    store.trackSessionComplete(25, 0);
    expect(get(store).dailyQuests[1].completed).toBe(true);
    expect(get(store).weeklyActiveDays).toEqual([date(9)]);

    // Each day's load draws the first fresh quest of each pool; 40 minutes yesterday mean a
    // Beat Yesterday draw, which misses.
    now = at(10, 4, 0);
    draws.push(0, 0, 0.99, 0);
    await store.load();
    expect(get(store).dailyQuests[0].definition.id).toBe('first_step');
    store.trackTaskComplete(0, 'a', null);

    now = at(11, 9);
    draws.push(0, 0, 0);
    await store.load();
    expect(get(store).dailyQuests[0].definition.id).toBe('warm_up');
    store.trackSessionComplete(10, 0);
    expect(get(store).weeklyActiveDays).toEqual([date(9), date(10), date(11)]);
    expect(get(store).weeklyGoals[2]).toMatchObject({ type: 'weekly_streak', progress: 3, completed: false });
  });
});

describe('day and week rollovers on load', () => {
  // The record was last turned on Sunday the 15th, in the week of Monday the 9th.
  const turned = () =>
    record({
      dailyQuestsLastReset: date(15),
      weeklyGoalsLastReset: date(9),
      todayFocusMinutes: 42,
      todaySessionCount: 2,
      completedTaskIds: ['t1'],
      weeklyActiveDays: [date(10), date(12)],
      weeklyCategoriesUsed: ['work', 'rest', 'learning', 'chores', 'errands'],
      weeklyLongestSession: 50,
      weeklyDeepFocusSessions: 3,
      weeklyGoals: [
        goal('weekly_focus_hours', 'weekly_minutes', 330, 330, true),
        goal('weekly_tasks', 'weekly_tasks', 13, 12, true),
        goal('weekly_streak', 'weekly_streak', 4, 2),
        goal('weekly_self_care', 'weekly_breaks', 5, 1),
      ],
    });

  it.each([
    ['Sunday 23:59', at(15, 23, 59), false, false],
    ['Monday 00:00', at(16, 0, 0), false, true],
    ['Monday 03:59', at(16, 3, 59), false, true],
    ['Monday 04:00', at(16, 4, 0), true, true],
  ])('at %s', async (_name, when, day, week) => {
    now = when;
    const store = await open(turned());
    const r = get(store);
    expect([r.dailyQuestsLastReset, r.weeklyGoalsLastReset]).toEqual([
      day ? date(16) : date(15),
      week ? date(16) : date(9),
    ]);
    expect(r.todaySessionCount).toBe(day ? 0 : 2);
    expect(r.weeklyActiveDays).toEqual(week ? [] : [date(10), date(12)]);
  });

  it('the day: yesterday kept, recent ids before the draw, today emptied', async () => {
    now = at(16, 9);
    const recent = ['warm_up', 'get_started', 'small_win', 'double_down', 'task_tackler', 'early_bird', 'hour_power'];
    const store = await open(
      {
      ...turned(),
      recentQuestIds: recent,
      bonusQuest: quest('first_step'),
      bonusQuestSpawned: true,
      comebackBonusAwarded: true,
      firstSessionToday: false,
      todayCategoriesWorked: ['work'],
      },
      // Easy and medium from the first fresh ones, Beat Yesterday drawn.
      { loadDraws: [0, 0, 0.1] },
    );
    const r = get(store);
    expect(r.yesterdayFocusMinutes).toBe(42);
    expect(r.recentQuestIds).toEqual(['quick_focus', 'pomodoro', 'deep_dive', ...recent.slice(0, 6)]);
    // quick_focus, warm_up and get_started are recent: the first fresh easy quest is first_step.
    expect(r.dailyQuests.map((q) => q.definition.id)).toEqual(['first_step', 'momentum', 'beat_yesterday']);
    expect(r.dailyQuests[2].definition).toMatchObject({ target: 46, description: 'Focus for 46 minutes today' });
    expect(r).toMatchObject({
      firstSessionToday: true,
      todayFocusMinutes: 0,
      completedTaskIds: [],
      todayCategoriesWorked: [],
      bonusQuest: null,
      bonusQuestSpawned: false,
      comebackBonusAwarded: false,
    });
  });

  it('the week: last week from the capped goal progress, new goals from it', async () => {
    now = at(16, 9);
    const store = await open(turned());
    const r = get(store);
    expect(r).toMatchObject({
      lastWeekFocusMinutes: 330,
      lastWeekTasksCompleted: 12,
      lastWeekLongestSession: 50,
      lastWeekCategoriesUsed: 5,
      lastWeekQuestDaysCompleted: 2,
      weeklyDeepFocusSessions: 0,
      weeklyLongestSession: 0,
      weeklyCategoriesUsed: [],
    });
    expect(r.weeklyGoals.map((g) => [g.id, g.target, g.progress])).toEqual([
      ['weekly_focus_hours', 363, 0],
      ['weekly_tasks', 13, 0],
      ['weekly_streak', 4, 0],
      ['weekly_deep_focus', 6, 0],
    ]);
  });

  it('a record from an older version gets what it lacks and four goals, keeping its progress', async () => {
    const old: Record<string, unknown> = {
      ...record(),
      weeklyGoals: [{ ...goal('weekly_tasks', 'weekly_tasks', 10, 4, true), completed: false }],
      theme: 'kept',
    };
    for (const key of ['yesterdayFocusMinutes', 'recentQuestIds', 'todayCategoriesWorked', 'lastBonusMultiplier']) {
      delete old[key];
    }
    old.bonusQuest = null;
    old.comebackXpAmount = null;
    const store = await open(JSON.stringify(old));
    const r = get(store);
    expect(r).toMatchObject({
      yesterdayFocusMinutes: 0,
      recentQuestIds: [],
      todayCategoriesWorked: [],
      lastBonusMultiplier: 1,
      comebackXpAmount: 0,
      bonusQuest: null,
      theme: 'kept',
    });
    expect(r.weeklyGoals).toHaveLength(4);
    expect(r.weeklyGoals[1]).toMatchObject({ id: 'weekly_tasks', target: 10, progress: 4 });
    expect(r.weeklyGoals[0].progress).toBe(0);
  });

  it('keeps the keys it does not know and updates the parsed record in place', async () => {
    const store = await open(record({ futureKey: { nested: [1, 2] } }));
    store.trackTaskComplete(0, 'x', null);
    await settle();
    expect(saves().at(-1).futureKey).toEqual({ nested: [1, 2] });
    expect(saves().at(-1).totalXp).toBe(50);
  });

  it('a record holding other types than its own does not break the operations', async () => {
    const store = await open(
      JSON.stringify({
        ...record(),
        dailyQuests: 'none',
        weeklyGoals: [null, 3, goal('weekly_tasks', 'weekly_tasks', 10, 0, true)],
        completedTaskIds: {},
        totalXp: 'lots',
        unlockedItems: null,
      }),
    );
    expect(store.trackTaskComplete(0, 'x', 'work')).toBe(50);
    expect(store.trackSessionComplete(10, 0)).toBe(125);
    const r = get(store);
    expect(r).toMatchObject({ totalXp: 175, level: 3, completedTaskIds: ['x'] });
    expect(r.weeklyGoals.filter((g) => g && typeof g === 'object')).toHaveLength(4);
    expect(get(store.dailyQuests)).toEqual([]);
  });
});

describe('loading failures', () => {
  it.each([
    ['a text that is not JSON', () => 'not json', 'Failed to load progression from SQLite: SyntaxError'],
    ['a JSON value that is no record', () => '[1, 2]', 'Failed to load progression from SQLite: Error'],
    ['a failing command', () => Promise.reject('no such table'), 'Failed to load progression from SQLite: no such table'],
  ])('%s is reported and the record in memory is kept', async (_name, answer, line) => {
    const store = await open(record());
    store.trackTaskComplete(0, 'kept', null);
    await settle();
    const before = get(store);
    bridge.handle('get_progression', answer);
    await expect(store.load()).resolves.toBeUndefined();
    expect(errors.at(-1)?.startsWith(line)).toBe(true);
    expect(get(store)).toBe(before);
    expect(get(store).completedTaskIds).toEqual(['kept']);
    // Saving goes on: the next change replaces the unreadable text.
    store.trackTaskScheduled();
    await settle();
    expect(JSON.parse(String(stored)).todayTasksScheduled).toBe(1);
  });

  it('an unreadable first load keeps the default record and saves it with the first change', async () => {
    const store = await open('not json');
    expect(errors[0]).toMatch(/^Failed to load progression from SQLite:/);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(savedCount()).toBe(0);
    store.trackTaskScheduled();
    await settle();
    expect(savedCount()).toBe(1);
  });
});

describe('saving', () => {
  it('every load is followed by one save of what it loaded', async () => {
    const loaded = record({ totalXp: 75, level: 2 });
    await open(loaded);
    expect(savedCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(savedCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toEqual([loaded]);
  });

  it('two changes 300 ms apart give one save, 500 ms after the second', async () => {
    const store = await open(record());
    await settle();
    const first = savedCount();
    store.trackTaskComplete(0, 'a', null);
    await vi.advanceTimersByTimeAsync(300);
    store.trackTaskComplete(0, 'b', null);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(savedCount()).toBe(first);
    await vi.advanceTimersByTimeAsync(1);
    expect(savedCount()).toBe(first + 1);
    expect(saves().at(-1).completedTaskIds).toEqual(['a', 'b']);
  });

  it('with nothing stored and no old copies keeps the default record and saves nothing until a change', async () => {
    const store = await open(null);
    const fresh = get(store);
    expect(fresh.dailyQuests).toHaveLength(3);
    expect(fresh.recentQuestIds).toEqual(fresh.dailyQuests.map((q) => q.definition.id));
    expect(fresh).toMatchObject({ dailyQuestsLastReset: date(11), weeklyGoalsLastReset: date(9), xpForNextLevel: 50 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(savedCount()).toBe(0);
    store.trackTaskScheduled();
    await settle();
    expect(savedCount()).toBe(1);
  });

  it('a load first sends the save still waiting, so the change survives the reload', async () => {
    const store = await open(record());
    await settle();
    store.trackSessionComplete(25, 0);
    const xp = get(store).totalXp;
    await vi.advanceTimersByTimeAsync(300);
    await store.load();
    const order = bridge.calls.map((c) => c.cmd).filter((cmd) => cmd.endsWith('_progression'));
    expect(order.slice(-2)).toEqual(['save_progression', 'get_progression']);
    expect(saves().at(-1).totalXp).toBe(xp);
    expect(get(store).totalXp).toBe(xp);
    // The waiting timer was cancelled: the reloaded record is saved once, 500 ms later.
    const count = savedCount();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(savedCount()).toBe(count + 1);
  });

  it('a load waits for a save already under way', async () => {
    const store = await open(record());
    await settle();
    let finish: (value: null) => void = () => {};
    bridge.handle('save_progression', ({ data }) => {
      stored = String(data);
      return new Promise((resolve) => (finish = resolve));
    });
    store.trackTaskComplete(0, 'late', null);
    await settle();
    const loading = store.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.at(-1)?.cmd).toBe('save_progression');
    finish(null);
    await loading;
    expect(bridge.calls.at(-1)?.cmd).toBe('get_progression');
    expect(get(store).completedTaskIds).toEqual(['late']);
  });

  it('a failed flush is reported and the load goes on', async () => {
    const store = await open(record());
    await settle();
    store.trackTaskScheduled();
    failSaves = true;
    await store.load();
    expect(errors).toEqual(['Failed to save progression to SQLite: database is locked']);
    expect(bridge.calls.at(-1)?.cmd).toBe('get_progression');
  });

  it('a failed save is reported and not retried', async () => {
    const store = await open(record());
    await settle();
    failSaves = true;
    store.trackTaskScheduled();
    await settle();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(errors).toEqual(['Failed to save progression to SQLite: database is locked']);
    expect(savedCount()).toBe(2);
  });

  it('a save still waiting is sent at once when the window unloads, its failure unreported', async () => {
    const target = new EventTarget();
    const store = await open(record(), { target });
    await settle();
    store.trackTaskComplete(0, 'last', null);
    failSaves = true;
    target.dispatchEvent(new Event('beforeunload'));
    expect(savedCount()).toBe(2);
    expect(saves().at(-1).completedTaskIds).toEqual(['last']);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 4);
    expect(savedCount()).toBe(2);
    expect(errors).toEqual([]);
    // Nothing waiting: nothing sent.
    target.dispatchEvent(new Event('beforeunload'));
    expect(savedCount()).toBe(2);
  });

  it('reset publishes a fresh record, saved like any change', async () => {
    const store = await open(record({ totalXp: 900 }));
    await settle();
    store.reset();
    expect(get(store).totalXp).toBe(0);
    await settle();
    expect(saves().at(-1).totalXp).toBe(0);
  });

  it('updateBadgeFields changes the record and saves it', async () => {
    const store = await open(record());
    await settle();
    store.updateBadgeFields((r) => {
      r.creativeMinutes = 90;
    });
    await settle();
    expect(saves().at(-1).creativeMinutes).toBe(90);
  });
});

describe('the move of the old local copies', () => {
  const storageWith = (entries: Record<string, string>) => new MemoryStorage(new Map(Object.entries(entries)));

  it('lays the old record and badge counters over a fresh one, then removes them once saved', async () => {
    const storage = storageWith({
      [LEGACY_PROGRESSION_KEY]: JSON.stringify({ totalXp: 600, level: 5, oldKey: 'kept' }),
      [LEGACY_BADGE_KEY]: JSON.stringify({ breakCount: 4, creativeMinutes: 30 }),
    });
    let storedWhenLogged: string | null = null;
    (console.log as unknown as MockInstance).mockImplementation((...args: unknown[]) => {
      logs.push(args.map(String).join(' '));
      storedWhenLogged = stored;
    });
    const store = await open(null, { storage });
    expect(logs).toEqual(['[Progression] Migrated localStorage data to SQLite']);
    expect(storedWhenLogged).not.toBeNull();
    expect(storage.items.size).toBe(0);
    const moved = JSON.parse(String(storedWhenLogged));
    expect(moved).toMatchObject({
      totalXp: 600,
      oldKey: 'kept',
      breakSessionsCompleted: 4,
      creativeMinutes: 30,
      daysActive: 0,
      activeDates: [],
      hasEarlySession: false,
    });
    expect(get(store)).toMatchObject({ totalXp: 600, breakSessionsCompleted: 4 });
  });

  it('prefers breakSessionsCompleted to its older name', async () => {
    const storage = storageWith({
      [LEGACY_BADGE_KEY]: JSON.stringify({ breakSessionsCompleted: 7, breakCount: 4, hasNightSession: true }),
    });
    const store = await open(null, { storage });
    expect(get(store)).toMatchObject({ breakSessionsCompleted: 7, hasNightSession: true });
  });

  it('a failed save keeps the old copies for the next load', async () => {
    const storage = storageWith({ [LEGACY_BADGE_KEY]: JSON.stringify({ breakCount: 4 }) });
    failSaves = true;
    const store = await open(null, { storage });
    expect(storage.items.has(LEGACY_BADGE_KEY)).toBe(true);
    expect(logs).toEqual([]);
    expect(errors).toEqual(['Failed to save progression to SQLite: database is locked']);
    expect(get(store).breakSessionsCompleted).toBe(4);
  });

  it.each([
    [LEGACY_PROGRESSION_KEY, 'Failed to parse old progression localStorage:'],
    [LEGACY_BADGE_KEY, 'Failed to parse old badge localStorage:'],
  ])('an unreadable %s is reported and ignored', async (key, line) => {
    const storage = storageWith({ [key]: '{not json' });
    const store = await open(null, { storage });
    expect(errors.some((e) => e.startsWith(line))).toBe(true);
    expect(get(store)).toMatchObject({ totalXp: 0, breakSessionsCompleted: 0 });
    expect(storage.items.size).toBe(0);
  });

  it('is not run while the back end holds a record', async () => {
    const storage = storageWith({ [LEGACY_BADGE_KEY]: JSON.stringify({ breakCount: 4 }) });
    const store = await open(record(), { storage });
    expect(get(store).breakSessionsCompleted).toBe(0);
    expect(storage.items.size).toBe(1);
  });
});
