import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { EASY_QUESTS, MEDIUM_QUESTS, STRETCH_QUESTS } from '$lib/progression/quests';
import type { GoalEntry, QuestEntry } from '$lib/progression/record';
import { createCelebrationStore, type CelebrationStore, type ToneContext } from './celebration';
import {
  createProgressionStore,
  defaultRecord,
  LEGACY_BADGE_KEY,
  LEGACY_PROGRESSION_KEY,
  SAVE_DELAY_MS,
  type ProgressionRecord,
  type ProgressionStorage,
  type ProgressionStore,
} from './progression';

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
    ['yesterday', date(10), 11, 0],
    ['two days ago', date(9), 11, 30],
    ['two days ago, read before 04:00: one logical day', date(9), 0, 0],
    ['twenty days ago: at most 150', '2026-02-19', 11, 150],
    ['no date', '', 11, 0],
    ['a text that is no date', '2026-02-30', 11, 0],
    ['a later day', date(20), 11, 0],
  ])('last active %s', async (_name, lastActiveDate, hourOrDay, xp) => {
    // An hour below 4 reads as that early hour of the 11th, the day after the 10th.
    if (hourOrDay === 0) now = at(11, 3, 30);
    const store = await open(record({ lastActiveDate }));
    expect(get(store).totalXp).toBe(xp);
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
