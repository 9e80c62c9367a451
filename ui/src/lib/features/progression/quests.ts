// The quest layer of the progression record: three daily quests drawn from fixed pools while
// avoiding recent ones, one bonus quest now and then, and four weekly goals whose targets follow
// last week's activity.
import {
  addOnce,
  goalEntries,
  isQuestEntry,
  num,
  questEntries,
  type GoalEntry,
  type ProgressionRecord,
  type QuestDefinition,
  type QuestEntry,
} from './record';

/** In [0, 1). */
export type Rng = () => number;

type Row = [id: string, title: string, description: string, xpReward: number, type: string, target: number];

const pool = (difficulty: QuestDefinition['difficulty'], rows: Row[]): readonly QuestDefinition[] =>
  Object.freeze(
    rows.map(([id, title, description, xpReward, type, target]) =>
      Object.freeze({ id, title, description, xpReward, type, target, difficulty }),
    ),
  );

export const EASY_QUESTS = pool('easy', [
  ['quick_focus', 'Quick Focus', 'Complete a 15-minute session', 50, 'session_duration', 15],
  ['first_step', 'First Step', 'Complete 1 task', 50, 'tasks', 1],
  ['warm_up', 'Warm Up', 'Complete a 10-minute session', 40, 'session_duration', 10],
  ['get_started', 'Get Started', 'Start 1 focus session', 40, 'sessions', 1],
  ['small_win', 'Small Win', 'Focus for 20 minutes total', 60, 'minutes', 20],
  ['mini_sprint', 'Mini Sprint', 'Complete a 5-minute session', 30, 'session_duration', 5],
  ['just_begin', 'Just Begin', 'Log any focus time today', 35, 'minutes', 1],
  ['take_a_break', 'Take a Break', 'Use a break timer between sessions', 40, 'break_taken', 1],
  ['check_in', 'Check In', 'Complete a mood check-in', 45, 'mood_checkin', 1],
  ['plan_one', 'Plan One', 'Schedule a task for later', 40, 'schedule_task', 1],
]);

export const MEDIUM_QUESTS = pool('medium', [
  ['pomodoro', 'Pomodoro', 'Complete a 25-minute session', 75, 'session_duration', 25],
  ['double_down', 'Double Down', 'Complete 2 focus sessions', 80, 'sessions', 2],
  ['task_tackler', 'Task Tackler', 'Finish 2 tasks', 75, 'tasks', 2],
  ['early_bird', 'Early Bird', 'Start a session before 10am', 75, 'early_bird', 1],
  ['momentum', 'Momentum', 'Focus for 45 minutes total', 90, 'minutes', 45],
  ['half_hour', 'Half Hour Hero', 'Complete a 30-minute session', 85, 'session_duration', 30],
  ['triple_task', 'Triple Task', 'Finish 3 tasks', 100, 'tasks', 3],
  ['session_streak', 'Session Streak', 'Complete 3 focus sessions', 100, 'sessions', 3],
  ['mix_it_up', 'Mix It Up', 'Work on 2 different categories', 80, 'variety', 2],
  ['full_check_in', 'Full Check-In', 'Complete 2 mood check-ins', 85, 'mood_checkin', 2],
]);

export const STRETCH_QUESTS = pool('stretch', [
  ['deep_dive', 'Deep Dive', 'Complete a 45-minute session', 120, 'session_duration', 45],
  ['hour_power', 'Hour Power', 'Complete a 60-minute session', 150, 'session_duration', 60],
  ['night_owl', 'Night Owl', 'Focus after 8pm', 100, 'night_owl', 1],
  ['power_hour', 'Power Hour', 'Focus for 60 minutes total', 125, 'minutes', 60],
  ['task_master', 'Task Master', 'Finish 5 tasks', 140, 'tasks', 5],
  ['marathon', 'Marathon', 'Complete 4 focus sessions', 130, 'sessions', 4],
  ['deep_work', 'Deep Work', 'Focus for 90 minutes total', 150, 'minutes', 90],
  ['variety_hour', 'Variety Hour', 'Work on 3 different categories', 110, 'variety', 3],
  ['plan_your_day', 'Plan Your Day', 'Schedule 3 tasks', 120, 'schedule_task', 3],
]);

/** Offered in place of a stretch quest; its target and description follow yesterday. */
export const BEAT_YESTERDAY: Readonly<QuestDefinition> = Object.freeze({
  id: 'beat_yesterday',
  title: 'Beat Yesterday',
  description: 'Focus more than yesterday',
  xpReward: 125,
  type: 'minutes',
  target: 0,
  difficulty: 'stretch',
  isContextual: true,
});

/** One choice in [0, n), uniform over a draw in [0, 1). */
function index(rng: Rng, n: number): number {
  return Math.min(n - 1, Math.max(0, Math.floor(rng() * n)));
}

function pickFrom(definitions: readonly QuestDefinition[], recent: readonly string[], rng: Rng): QuestDefinition {
  const fresh = definitions.filter((d) => !recent.includes(d.id));
  const choices = fresh.length > 0 ? fresh : definitions;
  return choices[index(rng, choices.length)];
}

const entry = (definition: QuestDefinition): QuestEntry => ({
  definition: { ...definition },
  progress: 0,
  completed: false,
});

/** Today's three quests: easy, medium, then Beat Yesterday or a stretch quest. */
export function drawDailyQuests(yesterdayMinutes: number, recentIds: readonly string[], rng: Rng): QuestEntry[] {
  const easy = pickFrom(EASY_QUESTS, recentIds, rng);
  const medium = pickFrom(MEDIUM_QUESTS, recentIds, rng);
  let third: QuestDefinition;
  if (yesterdayMinutes > 0 && rng() < 0.5) {
    const target = Math.max(30, Math.floor(yesterdayMinutes * 1.1));
    third = { ...BEAT_YESTERDAY, target, description: `Focus for ${target} minutes today` };
  } else {
    third = pickFrom(STRETCH_QUESTS, recentIds, rng);
  }
  return [entry(easy), entry(medium), entry(third)];
}

/** What the goal targets are computed from. */
export interface LastWeek {
  minutes: number;
  tasks: number;
  questDays: number;
  categories: number;
}

interface GoalDefinition {
  id: string;
  title: string;
  type: string;
  anchor: boolean;
  target(last: LastWeek): number;
  describe(target: number): string;
}

const hours = (minutes: number): string => String(Math.round((minutes / 60) * 10) / 10);

export const GOAL_DEFINITIONS: readonly GoalDefinition[] = Object.freeze([
  {
    id: 'weekly_focus_hours',
    title: 'Focus Time',
    type: 'weekly_minutes',
    anchor: true,
    target: (l: LastWeek) => Math.max(180, Math.floor(l.minutes * 1.1)),
    describe: (t: number) => `Focus for ${hours(t)} hours this week`,
  },
  {
    id: 'weekly_tasks',
    title: 'Task Completion',
    type: 'weekly_tasks',
    anchor: true,
    target: (l: LastWeek) => Math.max(10, Math.floor(l.tasks * 1.1)),
    describe: (t: number) => `Complete ${t} tasks this week`,
  },
  {
    id: 'weekly_streak',
    title: 'Consistency Streak',
    type: 'weekly_streak',
    anchor: false,
    target: (l: LastWeek) => Math.min(7, Math.max(4, l.questDays + 1)),
    describe: (t: number) => `Complete at least 1 quest on ${t} different days`,
  },
  {
    id: 'weekly_deep_focus',
    title: 'Deep Focus',
    type: 'weekly_deep_focus',
    anchor: false,
    target: (l: LastWeek) => Math.max(5, Math.floor((l.minutes / 30) * 0.6)),
    describe: (t: number) => `Complete ${t} sessions of 25+ minutes`,
  },
  {
    id: 'weekly_categories',
    title: 'Category Mix',
    type: 'weekly_categories',
    anchor: false,
    target: (l: LastWeek) => Math.max(3, Math.min(6, l.categories + 1)),
    describe: (t: number) => `Use ${t} different task categories`,
  },
  {
    id: 'weekly_self_care',
    title: 'Self-Care',
    type: 'weekly_breaks',
    anchor: false,
    target: (l: LastWeek) => Math.max(5, Math.floor((l.minutes / 60) * 0.8)),
    describe: (t: number) => `Take ${t} break sessions this week`,
  },
  {
    id: 'weekly_awareness',
    title: 'Self-Awareness',
    type: 'weekly_mood_checkins',
    anchor: false,
    target: () => 5,
    describe: (t: number) => `Complete ${t} mood check-ins this week`,
  },
  {
    id: 'weekly_planning',
    title: 'Plan Ahead',
    type: 'weekly_planning',
    anchor: false,
    target: () => 7,
    describe: (t: number) => `Schedule ${t} tasks this week`,
  },
]);

export const ANCHOR_GOAL_XP = 500;
export const OTHER_GOAL_XP = 625;

/** Fisher–Yates: every order equally likely. */
export function shuffle<T>(items: readonly T[], rng: Rng): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = index(rng, i + 1);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** This week's four goals: the two anchors, then two of the others at random. */
export function buildWeeklyGoals(last: LastWeek, rng: Rng): GoalEntry[] {
  const anchors = GOAL_DEFINITIONS.filter((g) => g.anchor);
  const others = shuffle(
    GOAL_DEFINITIONS.filter((g) => !g.anchor),
    rng,
  ).slice(0, 2);
  return [...anchors, ...others].map((g) => {
    const target = g.target(last);
    return {
      id: g.id,
      title: g.title,
      description: g.describe(target),
      xpReward: g.anchor ? ANCHOR_GOAL_XP : OTHER_GOAL_XP,
      type: g.type,
      target,
      progress: 0,
      completed: false,
    };
  });
}

/** What advancing the quests does besides changing the record. */
export interface QuestEffects {
  rng: Rng;
  /** Today's logical date. */
  today: string;
  award(xp: number): void;
  celebrateBonus(title: string, multiplier: number, xp: number): void;
  celebrateQuest(title: string, xp: number): void;
}

const BONUS_CHANCE = 0.3;

/** The one chance a day, at the first quest completion, of a bonus quest. */
function spawnBonusQuest(record: ProgressionRecord, rng: Rng): void {
  if (record.bonusQuestSpawned === true || record.bonusQuest) return;
  record.bonusQuestSpawned = true;
  if (rng() >= BONUS_CHANCE) return;
  const choices = [...EASY_QUESTS, ...MEDIUM_QUESTS];
  const picked = choices[index(rng, choices.length)];
  record.bonusQuest = {
    definition: { ...picked, id: `bonus_${picked.id}`, xpReward: Math.floor(picked.xpReward * 1.5) },
    progress: 0,
    completed: false,
  };
}

/** Moves an entry's progress, capped at its target; true when that completes it. */
function step(
  entry: { progress: number; completed: boolean },
  target: number,
  amount: number,
  absolute: boolean,
): boolean {
  entry.progress = Math.min(absolute ? amount : num(entry.progress) + amount, target);
  if (entry.progress < target) return false;
  entry.completed = true;
  return true;
}

/** The quest multiplier of one draw: ×1.5 below 0.12, ×2 below 0.18. */
export function questMultiplier(r: number): number {
  if (r < 0.12) return 1.5;
  if (r < 0.18) return 2;
  return 1;
}

/**
 * Advances the open daily quests and the bonus quest of a type; `absolute` sets the progress to
 * `amount` instead of adding it. Pays what completes as one sum, then announces.
 */
export function advanceQuests(
  record: ProgressionRecord,
  type: string,
  amount: number,
  absolute: boolean,
  fx: QuestEffects,
): void {
  let paid = 0;
  let bonus: { title: string; multiplier: number; xp: number } | null = null;
  const announced: { title: string; xp: number }[] = [];
  let questDays: number | null = null;

  for (const quest of questEntries(record.dailyQuests)) {
    const d = quest.definition;
    if (quest.completed === true || d.type !== type) continue;
    if (!step(quest, num(d.target), amount, absolute)) continue;
    const multiplier = questMultiplier(fx.rng());
    const xp = Math.floor(num(d.xpReward) * multiplier);
    paid += xp;
    if (multiplier > 1) {
      record.lastBonusMultiplier = multiplier;
      record.lastBonusQuestId = d.id;
      bonus = { title: d.title, multiplier, xp };
    } else {
      announced.push({ title: d.title, xp });
    }
    if (addOnce(record, 'weeklyActiveDays', fx.today)) questDays = record.weeklyActiveDays.length;
    spawnBonusQuest(record, fx.rng);
  }

  // Read after the loop: one spawned just now counts this same event.
  const extra = record.bonusQuest;
  if (isQuestEntry(extra) && extra.completed !== true && extra.definition.type === type) {
    if (step(extra, num(extra.definition.target), amount, absolute)) paid += num(extra.definition.xpReward);
  }

  if (paid > 0) fx.award(paid);
  if (questDays !== null) advanceGoals(record, 'weekly_streak', questDays, true, fx.award);
  if (bonus) fx.celebrateBonus(bonus.title, bonus.multiplier, bonus.xp);
  for (const { title, xp } of announced) fx.celebrateQuest(title, xp);
}

/** Advances the open weekly goals of a type; what completes is paid as one sum, unannounced. */
export function advanceGoals(
  record: ProgressionRecord,
  type: string,
  amount: number,
  absolute: boolean,
  award: (xp: number) => void,
): void {
  let paid = 0;
  for (const goal of goalEntries(record.weeklyGoals)) {
    if (goal.completed === true || goal.type !== type) continue;
    if (step(goal, num(goal.target), amount, absolute)) paid += num(goal.xpReward);
  }
  if (paid > 0) award(paid);
}
