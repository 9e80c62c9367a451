// The progression record as the engine holds it: one mutable object, kept with any keys it does
// not know. A record from storage or another device may lack keys or hold other types, so the
// engine reads its values through these helpers instead of trusting their shapes.

export interface QuestDefinition {
  id: string;
  title: string;
  description: string;
  xpReward: number;
  type: string;
  target: number;
  difficulty: 'easy' | 'medium' | 'stretch';
  isContextual?: boolean;
}

export interface QuestEntry {
  definition: QuestDefinition;
  progress: number;
  completed: boolean;
}

export interface GoalEntry {
  id: string;
  title: string;
  description: string;
  xpReward: number;
  type: string;
  target: number;
  progress: number;
  completed: boolean;
}

export interface ProgressionRecord {
  totalXp: number;
  level: number;
  xpForNextLevel: number;
  xpIntoCurrentLevel: number;
  unlockedItems: string[];
  dailyQuests: QuestEntry[];
  dailyQuestsLastReset: string;
  weeklyGoals: GoalEntry[];
  weeklyGoalsLastReset: string;
  firstSessionToday: boolean;
  lastSessionDate: string;
  todaySessionCount: number;
  todayFocusMinutes: number;
  todayTasksCompleted: number;
  longestSessionToday: number;
  yesterdayFocusMinutes: number;
  lastWeekFocusMinutes: number;
  lastWeekTasksCompleted: number;
  lastWeekQuestDaysCompleted: number;
  recentQuestIds: string[];
  completedTaskIds: string[];
  weeklyDeepFocusSessions: number;
  weeklyCategoriesUsed: string[];
  weeklyActiveDays: string[];
  weeklyLongestSession: number;
  lastWeekLongestSession: number;
  lastWeekCategoriesUsed: number;
  todayBreaksTaken: number;
  todayMoodCheckins: number;
  todayCategoriesWorked: string[];
  todayTasksScheduled: number;
  weeklyBreaksTaken: number;
  weeklyMoodCheckins: number;
  weeklyTasksScheduled: number;
  lastBonusMultiplier: number;
  lastBonusQuestId: string;
  bonusQuest: QuestEntry | null;
  bonusQuestSpawned: boolean;
  lastActiveDate: string;
  comebackBonusAwarded: boolean;
  comebackXpAmount: number;
  comebackGapDays: number;
  breakSessionsCompleted: number;
  creativeMinutes: number;
  daysActive: number;
  activeDates: string[];
  hasEarlySession: boolean;
  hasNightSession: boolean;
  deepFocusMinutes: number;
  [key: string]: unknown;
}

/** A key of the record that the engine itself knows. */
export type RecordKey = keyof ProgressionRecord & string;

/** A finite number, else 0. */
export function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The record's list under `key`, made a list first when it holds something else. */
export function listAt<K extends RecordKey>(record: ProgressionRecord, key: K): unknown[] {
  const value = record[key];
  if (Array.isArray(value)) return value;
  const fresh: unknown[] = [];
  (record as Record<string, unknown>)[key] = fresh;
  return fresh;
}

/** The texts of a list that may hold other things; anything else reads as empty. */
export function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function isQuestEntry(value: unknown): value is QuestEntry {
  return isObject(value) && isObject(value.definition);
}

export function isGoalEntry(value: unknown): value is GoalEntry {
  return isObject(value);
}

/** The quest entries of a list, skipping what is not one. */
export function questEntries(value: unknown): QuestEntry[] {
  return Array.isArray(value) ? value.filter(isQuestEntry) : [];
}

export function goalEntries(value: unknown): GoalEntry[] {
  return Array.isArray(value) ? value.filter(isGoalEntry) : [];
}

/** Adds one to a count of the record. */
export function bump(record: ProgressionRecord, key: RecordKey, by = 1): void {
  (record as Record<string, unknown>)[key] = num(record[key]) + by;
}

/** Appends a text to one of the record's lists unless it is there; true when it was added. */
export function addOnce(record: ProgressionRecord, key: RecordKey, item: string): boolean {
  const list = listAt(record, key);
  if (list.includes(item)) return false;
  list.push(item);
  return true;
}
