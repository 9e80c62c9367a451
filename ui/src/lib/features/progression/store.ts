// The window's progression engine: experience for sessions, tasks, quests, goals, badge tiers
// and a comeback bonus; levels and unlockables; the day turning at 04:00 and the week on Monday.
// It owns the progression record and keeps it in the back end, saving after 500 ms of quiet.
// The back end decides none of these rules.
import { derived, writable, type Readable } from 'svelte/store';
import { globalTimers, type Timers } from '$lib/frame/runtime';
import { getProgression, saveProgression } from '$lib/features/progression/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { levelFromXp } from '$lib/features/progression/level-curve';
import {
  advanceGoals,
  advanceQuests,
  buildWeeklyGoals,
  drawDailyQuests,
  type LastWeek,
  type QuestEffects,
  type Rng,
} from '$lib/features/progression/quests';
import {
  addOnce,
  bump,
  goalEntries,
  isObject,
  listAt,
  num,
  questEntries,
  text,
  texts,
  type GoalEntry,
  type ProgressionRecord,
  type QuestEntry,
  type RecordKey,
} from '$lib/features/progression/record';
import { logicalDate, mondayKey } from '$lib/util/time';
import { celebration as windowCelebration, type CelebrationStore } from '../celebration/store';

export type { GoalEntry, ProgressionRecord, QuestEntry };

export const XP_PER_MINUTE = 10;
export const FIRST_SESSION_BONUS = 25;
const SESSION_STREAK_PERCENT_PER_DAY = 10;
const SESSION_STREAK_MAX_PERCENT = 100;
export const XP_PER_TASK = 50;
const TASK_STREAK_PERCENT_PER_DAY = 5;
const TASK_STREAK_MAX_PERCENT = 50;
const COMEBACK_XP_PER_DAY = 15;
const COMEBACK_MAX_XP = 150;
const COMEBACK_MIN_GAP_DAYS = 2;
const BADGE_CELEBRATION_MIN_XP = 50;
export const SAVE_DELAY_MS = 500;
const RECENT_QUEST_IDS = 9;
const DAY_MS = 24 * 60 * 60 * 1000;
const EARLY_HOUR = 10;
const NIGHT_HOUR = 20;

export const LEGACY_PROGRESSION_KEY = 'lumenwick-progression';
export const LEGACY_BADGE_KEY = 'lumenwick-badge-tracking';

export interface Unlockable {
  level: number;
  id: string;
  title: string;
  description: string;
  type: string;
}

export const UNLOCKABLES: readonly Unlockable[] = Object.freeze([
  { level: 5, id: 'night_owl_theme', title: 'Night Owl', description: 'Dark theme variant', type: 'theme' },
  { level: 10, id: 'achievement_hunter', title: 'Achievement Hunter', description: 'Title badge', type: 'badge' },
  { level: 15, id: 'custom_sounds', title: 'Sound Master', description: 'Custom timer sounds', type: 'sound' },
  { level: 20, id: 'focus_master_frame', title: 'Focus Master', description: 'Avatar frame', type: 'frame' },
  { level: 25, id: 'streak_protection', title: 'Safety Net', description: 'Streak protection (1 skip/week)', type: 'perk' },
  { level: 30, id: 'productivity_guru', title: 'Productivity Guru', description: 'Legendary title', type: 'badge' },
  { level: 40, id: 'custom_colors', title: 'Color Master', description: 'Custom color schemes', type: 'theme' },
  { level: 50, id: 'adhd_conqueror', title: 'ADHD Conqueror', description: 'Legendary badge', type: 'badge' },
]);

const NO_LAST_WEEK: LastWeek = Object.freeze({ minutes: 0, tasks: 0, questDays: 0, categories: 0 });

/** The keys a loaded record is given their initial value for when they are missing or null. */
const FILLED_ON_LOAD: { [K in RecordKey]?: () => unknown } = {
  yesterdayFocusMinutes: () => 0,
  lastWeekFocusMinutes: () => 0,
  lastWeekTasksCompleted: () => 0,
  lastWeekQuestDaysCompleted: () => 0,
  recentQuestIds: () => [],
  completedTaskIds: () => [],
  weeklyDeepFocusSessions: () => 0,
  weeklyCategoriesUsed: () => [],
  weeklyActiveDays: () => [],
  weeklyLongestSession: () => 0,
  lastWeekLongestSession: () => 0,
  lastWeekCategoriesUsed: () => 0,
  breakSessionsCompleted: () => 0,
  creativeMinutes: () => 0,
  daysActive: () => 0,
  activeDates: () => [],
  hasEarlySession: () => false,
  hasNightSession: () => false,
  deepFocusMinutes: () => 0,
  todayBreaksTaken: () => 0,
  todayMoodCheckins: () => 0,
  todayCategoriesWorked: () => [],
  todayTasksScheduled: () => 0,
  weeklyBreaksTaken: () => 0,
  weeklyMoodCheckins: () => 0,
  weeklyTasksScheduled: () => 0,
  lastBonusMultiplier: () => 1,
  lastBonusQuestId: () => '',
  bonusQuest: () => null,
  bonusQuestSpawned: () => false,
  lastActiveDate: () => '',
  comebackBonusAwarded: () => false,
  comebackXpAmount: () => 0,
  comebackGapDays: () => 0,
};

/** A fresh record: three new quests, four goals from an empty week, nothing earned. */
export function defaultRecord(now: Date, rng: Rng): ProgressionRecord {
  const dailyQuests = drawDailyQuests(0, [], rng);
  return {
    totalXp: 0,
    level: 1,
    xpForNextLevel: 50,
    xpIntoCurrentLevel: 0,
    unlockedItems: [],
    dailyQuests,
    dailyQuestsLastReset: logicalDate(now),
    weeklyGoals: buildWeeklyGoals(NO_LAST_WEEK, rng),
    weeklyGoalsLastReset: mondayKey(now),
    firstSessionToday: true,
    lastSessionDate: '',
    todaySessionCount: 0,
    todayFocusMinutes: 0,
    todayTasksCompleted: 0,
    longestSessionToday: 0,
    yesterdayFocusMinutes: 0,
    lastWeekFocusMinutes: 0,
    lastWeekTasksCompleted: 0,
    lastWeekQuestDaysCompleted: 0,
    recentQuestIds: dailyQuests.map((q) => q.definition.id),
    completedTaskIds: [],
    weeklyDeepFocusSessions: 0,
    weeklyCategoriesUsed: [],
    weeklyActiveDays: [],
    weeklyLongestSession: 0,
    lastWeekLongestSession: 0,
    lastWeekCategoriesUsed: 0,
    todayBreaksTaken: 0,
    todayMoodCheckins: 0,
    todayCategoriesWorked: [],
    todayTasksScheduled: 0,
    weeklyBreaksTaken: 0,
    weeklyMoodCheckins: 0,
    weeklyTasksScheduled: 0,
    lastBonusMultiplier: 1,
    lastBonusQuestId: '',
    bonusQuest: null,
    bonusQuestSpawned: false,
    lastActiveDate: '',
    comebackBonusAwarded: false,
    comebackXpAmount: 0,
    comebackGapDays: 0,
    breakSessionsCompleted: 0,
    creativeMinutes: 0,
    daysActive: 0,
    activeDates: [],
    hasEarlySession: false,
    hasNightSession: false,
    deepFocusMinutes: 0,
  };
}

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A "YYYY-MM-DD" text as its UTC midnight, or null when it is no calendar date. */
function utcMidnight(date: string): number | null {
  const m = DATE_TEXT.exec(date);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const at = new Date(Date.UTC(year, month - 1, day));
  if (at.getUTCFullYear() !== year || at.getUTCMonth() !== month - 1 || at.getUTCDate() !== day) return null;
  return at.getTime();
}

/** Whole days from one date text to another, both read as UTC midnights; null when unreadable. */
export function daysBetween(from: string, to: string): number | null {
  const a = utcMidnight(from);
  const b = utcMidnight(to);
  return a === null || b === null ? null : Math.round((b - a) / DAY_MS);
}

const lastWeekOf = (r: ProgressionRecord): LastWeek => ({
  minutes: num(r.lastWeekFocusMinutes),
  tasks: num(r.lastWeekTasksCompleted),
  questDays: num(r.lastWeekQuestDaysCompleted),
  categories: num(r.lastWeekCategoriesUsed),
});

function setAll(r: ProgressionRecord, keys: RecordKey[], value: () => unknown): void {
  for (const key of keys) (r as Record<string, unknown>)[key] = value();
}

/**
 * Brings a loaded record up to date in place: fills what older versions lack, turns the day and
 * the week, and grants a comeback bonus. Returns the bonus to award once the record is shown.
 */
export function normalise(r: ProgressionRecord, now: Date, rng: Rng): number {
  const fields = r as Record<string, unknown>;
  for (const [key, initial] of Object.entries(FILLED_ON_LOAD)) {
    if (initial && (fields[key] === undefined || fields[key] === null)) fields[key] = initial();
  }
  const today = logicalDate(now);
  const monday = mondayKey(now);

  if (r.dailyQuestsLastReset !== today) {
    r.yesterdayFocusMinutes = num(r.todayFocusMinutes);
    const offered = questEntries(r.dailyQuests)
      .map((q) => q.definition.id)
      .filter((id): id is string => typeof id === 'string');
    r.recentQuestIds = [...offered, ...texts(r.recentQuestIds)].slice(0, RECENT_QUEST_IDS);
    r.dailyQuests = drawDailyQuests(r.yesterdayFocusMinutes, r.recentQuestIds, rng);
    r.dailyQuestsLastReset = today;
    r.firstSessionToday = true;
    setAll(
      r,
      [
        'todaySessionCount',
        'todayFocusMinutes',
        'todayTasksCompleted',
        'longestSessionToday',
        'todayBreaksTaken',
        'todayMoodCheckins',
        'todayTasksScheduled',
      ],
      () => 0,
    );
    setAll(r, ['completedTaskIds', 'todayCategoriesWorked'], () => []);
    r.bonusQuest = null;
    r.bonusQuestSpawned = false;
    r.comebackBonusAwarded = false;
  }

  if (r.weeklyGoalsLastReset !== monday) {
    const goals = goalEntries(r.weeklyGoals);
    const progressOf = (type: string) => num(goals.find((g) => g.type === type)?.progress);
    r.lastWeekFocusMinutes = progressOf('weekly_minutes');
    r.lastWeekTasksCompleted = progressOf('weekly_tasks');
    r.lastWeekLongestSession = num(r.weeklyLongestSession);
    r.lastWeekCategoriesUsed = listAt(r, 'weeklyCategoriesUsed').length;
    r.lastWeekQuestDaysCompleted = listAt(r, 'weeklyActiveDays').length;
    r.weeklyGoals = buildWeeklyGoals(lastWeekOf(r), rng);
    r.weeklyGoalsLastReset = monday;
    setAll(
      r,
      [
        'weeklyDeepFocusSessions',
        'weeklyLongestSession',
        'weeklyBreaksTaken',
        'weeklyMoodCheckins',
        'weeklyTasksScheduled',
      ],
      () => 0,
    );
    setAll(r, ['weeklyCategoriesUsed', 'weeklyActiveDays'], () => []);
  }

  let comeback = 0;
  const last = text(r.lastActiveDate);
  if (last !== '' && last !== today) {
    const gap = daysBetween(last, today);
    if (gap !== null && gap >= COMEBACK_MIN_GAP_DAYS && r.comebackBonusAwarded !== true) {
      comeback = Math.min(gap * COMEBACK_XP_PER_DAY, COMEBACK_MAX_XP);
      r.comebackBonusAwarded = true;
      r.comebackXpAmount = comeback;
      r.comebackGapDays = gap;
    }
  }

  const old = goalEntries(r.weeklyGoals);
  if (old.length < 4) {
    r.weeklyGoals = buildWeeklyGoals(lastWeekOf(r), rng).map((goal) => {
      const before = old.find((g) => g.id === goal.id);
      return before ? { ...goal, progress: num(before.progress), completed: before.completed === true } : goal;
    });
  }
  return comeback;
}

export interface XpProgress {
  current: number;
  needed: number;
  percent: number;
}

export type ProgressionCelebration = Pick<CelebrationStore, 'celebrate' | 'celebrateQuest' | 'celebrateBonus' | 'levelUp'>;

export type ProgressionStorage = Pick<Storage, 'getItem' | 'removeItem'>;

export interface ProgressionDeps {
  call?: Invoker;
  /** Now: the logical date, the week's Monday and the local hour come from it. */
  clock?: () => Date;
  rng?: Rng;
  /** Where the legacy copies are; none outside a page. */
  storage?: ProgressionStorage | null;
  celebration?: ProgressionCelebration;
  timers?: Timers;
  /** Raises "beforeunload"; none outside a page. */
  target?: Pick<EventTarget, 'addEventListener'> | null;
}

export interface ProgressionStore extends Readable<ProgressionRecord> {
  /** Loads the record from the back end; never rejects. */
  load(): Promise<void>;
  /** The load started when the store was made. */
  ready: Promise<void>;
  trackSessionComplete(minutes: number, streakDays: number, blockMultiplier?: number): number;
  trackTaskComplete(streakDays: number, taskId: string | null | undefined, category?: string | null): number;
  awardBadgeTierXp(badgeId: string, xp: number): boolean;
  isBadgeUnlocked(badgeId: string): boolean;
  reconcileMoodCheckins(today: number, thisWeek: number): void;
  trackTaskScheduled(): void;
  dismissComeback(): void;
  updateBadgeFields(change: (record: ProgressionRecord) => void): void;
  reset(): void;
  level: Readable<number>;
  xpProgress: Readable<XpProgress>;
  dailyQuests: Readable<QuestEntry[]>;
  weeklyGoals: Readable<GoalEntry[]>;
  bonusQuest: Readable<QuestEntry | null>;
  comeback: Readable<{ xp: number; days: number }>;
}

function readStorage(storage: ProgressionStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function createProgressionStore(deps: ProgressionDeps = {}): ProgressionStore {
  const call = deps.call ?? defaultInvoker;
  const clock = deps.clock ?? (() => new Date());
  const rng = deps.rng ?? Math.random;
  const storage = deps.storage ?? null;
  const celebration = deps.celebration ?? windowCelebration;
  const timers = deps.timers ?? globalTimers;

  let record = defaultRecord(clock(), rng);
  const value = writable<ProgressionRecord>(record);
  let savingEnabled = false;
  let loadsRunning = 0;
  let publishedByLoad = false;
  let saveTimer: unknown = null;
  const inFlight = new Set<Promise<void>>();

  function sendSave(report: boolean): Promise<void> {
    let sent: Promise<void>;
    try {
      sent = saveProgression(JSON.stringify(record), call).then(
        () => undefined,
        (e) => {
          if (report) console.error('Failed to save progression to SQLite:', e);
        },
      );
    } catch (e) {
      if (report) console.error('Failed to save progression to SQLite:', e);
      return Promise.resolve();
    }
    inFlight.add(sent);
    void sent.then(() => inFlight.delete(sent));
    return sent;
  }

  function scheduleSave(): void {
    if (saveTimer !== null) timers.clearTimeout(saveTimer);
    saveTimer = timers.setTimeout(() => {
      saveTimer = null;
      void sendSave(true);
    }, SAVE_DELAY_MS);
  }

  /** Sends a waiting save now and waits for every save under way. */
  async function flush(): Promise<void> {
    if (saveTimer !== null) {
      timers.clearTimeout(saveTimer);
      saveTimer = null;
      void sendSave(true);
    }
    await Promise.all([...inFlight]);
  }

  function changed(): void {
    value.set(record);
    if (savingEnabled && loadsRunning === 0) scheduleSave();
  }

  function award(xp: number): void {
    const before = num(record.level);
    record.totalXp = num(record.totalXp) + xp;
    const progress = levelFromXp(record.totalXp);
    record.level = progress.level;
    record.xpIntoCurrentLevel = progress.xpIntoCurrentLevel;
    record.xpForNextLevel = progress.xpForNextLevel;
    if (progress.level <= before) return;
    celebration.levelUp(progress.level);
    for (const unlockable of UNLOCKABLES) {
      if (unlockable.level <= progress.level) addOnce(record, 'unlockedItems', unlockable.id);
    }
  }

  function effects(now: Date): QuestEffects {
    return {
      rng,
      today: logicalDate(now),
      award,
      celebrateBonus: (title, multiplier, xp) => celebration.celebrateBonus(title, multiplier, xp),
      celebrateQuest: (title, xp) => celebration.celebrateQuest(title, xp),
    };
  }

  const quests = (fx: QuestEffects, type: string, amount: number, absolute = false) =>
    advanceQuests(record, type, amount, absolute, fx);
  const goals = (type: string, amount: number, absolute = false) =>
    advanceGoals(record, type, amount, absolute, award);

  /** The legacy copies of the page's storage as one record, saved before they are removed. */
  async function migrate(): Promise<ProgressionRecord | null> {
    const oldRecord = readStorage(storage, LEGACY_PROGRESSION_KEY);
    const oldBadges = readStorage(storage, LEGACY_BADGE_KEY);
    if (oldRecord === null && oldBadges === null) return null;

    const merged = defaultRecord(clock(), rng);
    const fields = merged as Record<string, unknown>;
    if (oldRecord !== null) {
      try {
        const parsed: unknown = JSON.parse(oldRecord);
        if (!isObject(parsed)) throw new Error('not an object');
        for (const [key, v] of Object.entries(parsed)) if (key !== '__proto__') fields[key] = v;
      } catch (e) {
        console.error('Failed to parse old progression localStorage:', e);
      }
    }
    if (oldBadges !== null) {
      try {
        const b: unknown = JSON.parse(oldBadges);
        if (!isObject(b)) throw new Error('not an object');
        merged.breakSessionsCompleted = (b.breakSessionsCompleted ?? b.breakCount ?? 0) as number;
        merged.creativeMinutes = (b.creativeMinutes ?? 0) as number;
        merged.daysActive = (b.daysActive ?? 0) as number;
        merged.activeDates = (b.activeDates ?? []) as string[];
        merged.hasEarlySession = (b.hasEarlySession ?? false) as boolean;
        merged.hasNightSession = (b.hasNightSession ?? false) as boolean;
        merged.deepFocusMinutes = (b.deepFocusMinutes ?? 0) as number;
      } catch (e) {
        console.error('Failed to parse old badge localStorage:', e);
      }
    }

    try {
      await saveProgression(JSON.stringify(merged), call);
      storage?.removeItem(LEGACY_PROGRESSION_KEY);
      storage?.removeItem(LEGACY_BADGE_KEY);
      console.log('[Progression] Migrated localStorage data to SQLite');
    } catch (e) {
      // The copies stay for the next load; the record is used all the same and saved later.
      console.error('Failed to save progression to SQLite:', e);
    }
    return merged;
  }

  async function load(): Promise<void> {
    // A change still waiting for its save would be lost to the record read below.
    await flush();
    loadsRunning++;
    try {
      const stored: unknown = await getProgression(call);
      let loaded: ProgressionRecord | null;
      if (typeof stored === 'string' && stored !== '') {
        const parsed: unknown = JSON.parse(stored);
        if (!isObject(parsed)) throw new Error('the stored progression is not an object');
        loaded = parsed as ProgressionRecord;
      } else if (stored === null || stored === undefined || stored === '') {
        loaded = await migrate();
      } else {
        throw new Error('the stored progression is not a text');
      }
      if (loaded) {
        const now = clock();
        const comeback = normalise(loaded, now, rng);
        record = loaded;
        value.set(record);
        publishedByLoad = true;
        if (comeback > 0) {
          award(comeback);
          value.set(record);
        }
      }
    } catch (e) {
      console.error('Failed to load progression from SQLite:', e);
    } finally {
      loadsRunning--;
    }
    savingEnabled = true;
    // What a load shows is saved again, like any change.
    if (loadsRunning === 0 && publishedByLoad) {
      publishedByLoad = false;
      scheduleSave();
    }
  }

  function trackSessionComplete(minutes: number, streakDays: number, blockMultiplier = 1): number {
    const now = clock();
    const today = logicalDate(now);
    const fx = effects(now);
    if (record.lastSessionDate !== today) {
      record.firstSessionToday = true;
      record.lastSessionDate = today;
    }
    let xp = Math.floor(minutes * XP_PER_MINUTE * blockMultiplier);
    if (record.firstSessionToday === true) {
      xp += FIRST_SESSION_BONUS;
      record.firstSessionToday = false;
    }
    if (streakDays > 0) {
      const percent = Math.min(streakDays * SESSION_STREAK_PERCENT_PER_DAY, SESSION_STREAK_MAX_PERCENT);
      xp = Math.floor(xp * (1 + percent / 100));
    }
    bump(record, 'todaySessionCount');
    bump(record, 'todayFocusMinutes', minutes);
    record.longestSessionToday = Math.max(num(record.longestSessionToday), minutes);
    record.weeklyLongestSession = Math.max(num(record.weeklyLongestSession), minutes);
    award(xp);

    quests(fx, 'sessions', 1);
    quests(fx, 'minutes', minutes);
    quests(fx, 'session_duration', minutes);
    const hour = now.getHours();
    if (hour < EARLY_HOUR) quests(fx, 'early_bird', 1);
    if (hour >= NIGHT_HOUR) quests(fx, 'night_owl', 1);

    goals('weekly_minutes', minutes);
    if (minutes >= 25) {
      bump(record, 'weeklyDeepFocusSessions');
      goals('weekly_deep_focus', 1);
    }
    if (blockMultiplier < 1) {
      bump(record, 'todayBreaksTaken');
      bump(record, 'weeklyBreaksTaken');
      quests(fx, 'break_taken', 1);
      goals('weekly_breaks', 1);
    }
    record.lastActiveDate = today;
    changed();
    return xp;
  }

  function trackTaskComplete(streakDays: number, taskId: string | null | undefined, category?: string | null): number {
    if (!taskId) {
      console.warn('[Progression] trackTaskComplete called without taskId, skipping');
      return 0;
    }
    const now = clock();
    const fx = effects(now);
    if (!addOnce(record, 'completedTaskIds', taskId)) return 0;
    let xp = XP_PER_TASK;
    if (streakDays > 0) {
      const percent = Math.min(streakDays * TASK_STREAK_PERCENT_PER_DAY, TASK_STREAK_MAX_PERCENT);
      xp = Math.floor(XP_PER_TASK * (1 + percent / 100));
    }
    award(xp);
    bump(record, 'todayTasksCompleted');
    let newToday = false;
    if (category) {
      addOnce(record, 'weeklyCategoriesUsed', category);
      newToday = addOnce(record, 'todayCategoriesWorked', category);
    }
    record.lastActiveDate = fx.today;

    quests(fx, 'tasks', 1);
    if (newToday) quests(fx, 'variety', 1);
    goals('weekly_tasks', 1);
    if (category) goals('weekly_categories', listAt(record, 'weeklyCategoriesUsed').length, true);
    changed();
    return xp;
  }

  const badgeKey = (id: string) => `badge:${id}`;
  const isBadgeUnlocked = (id: string) => texts(record.unlockedItems).includes(badgeKey(id));

  function awardBadgeTierXp(id: string, xp: number): boolean {
    if (isBadgeUnlocked(id)) return false;
    award(xp);
    addOnce(record, 'unlockedItems', badgeKey(id));
    if (xp >= BADGE_CELEBRATION_MIN_XP) celebration.celebrate('session', xp);
    changed();
    return true;
  }

  function reconcileMoodCheckins(today: number, thisWeek: number): void {
    const fx = effects(clock());
    record.todayMoodCheckins = today;
    record.weeklyMoodCheckins = thisWeek;
    if (today > 0) record.lastActiveDate = fx.today;
    quests(fx, 'mood_checkin', today, true);
    goals('weekly_mood_checkins', thisWeek, true);
    changed();
  }

  function trackTaskScheduled(): void {
    const fx = effects(clock());
    bump(record, 'todayTasksScheduled');
    bump(record, 'weeklyTasksScheduled');
    record.lastActiveDate = fx.today;
    quests(fx, 'schedule_task', 1);
    goals('weekly_planning', 1);
    changed();
  }

  if (deps.target) {
    deps.target.addEventListener('beforeunload', () => {
      if (saveTimer === null) return;
      timers.clearTimeout(saveTimer);
      saveTimer = null;
      void sendSave(false);
    });
  }

  const ready = load();

  return {
    subscribe: value.subscribe,
    load,
    ready,
    trackSessionComplete,
    trackTaskComplete,
    awardBadgeTierXp,
    isBadgeUnlocked,
    reconcileMoodCheckins,
    trackTaskScheduled,
    dismissComeback() {
      record.comebackXpAmount = 0;
      record.comebackGapDays = 0;
      changed();
    },
    updateBadgeFields(change) {
      change(record);
      changed();
    },
    reset() {
      record = defaultRecord(clock(), rng);
      changed();
    },
    level: derived(value, (r) => num(r.level)),
    xpProgress: derived(value, (r) => {
      const current = num(r.xpIntoCurrentLevel);
      const needed = num(r.xpForNextLevel);
      return { current, needed, percent: needed === 0 ? 0 : (current / needed) * 100 };
    }),
    dailyQuests: derived(value, (r) => questEntries(r.dailyQuests)),
    weeklyGoals: derived(value, (r) => goalEntries(r.weeklyGoals)),
    bonusQuest: derived(value, (r) => questEntries([r.bonusQuest])[0] ?? null),
    comeback: derived(value, (r) => ({ xp: num(r.comebackXpAmount), days: num(r.comebackGapDays) })),
  };
}

function pageStorage(): ProgressionStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const progressionStore = createProgressionStore({
  storage: pageStorage(),
  target: typeof window === 'undefined' ? null : window,
});
