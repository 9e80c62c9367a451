// The statistics row as the back end last sent it, for the pages that show points, streaks and
// totals and for the progression layer's streak.
import { writable, type Readable } from 'svelte/store';
import { getUserStats } from '$lib/features/stats/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

export interface UserStats {
  totalFocusMinutes: number;
  tasksCompleted: number;
  currentStreakDays: number;
  longestStreakDays: number;
  points: number;
  level: number;
  totalXp: number;
  /** Only after the first load. */
  lastActiveDate?: string | null;
  adjustGen?: number;
  [key: string]: unknown;
}

/** The value before the first load. */
export const DEFAULT_STATS: Readonly<UserStats> = Object.freeze({
  totalFocusMinutes: 0,
  tasksCompleted: 0,
  currentStreakDays: 0,
  longestStreakDays: 0,
  points: 0,
  level: 1,
  totalXp: 0,
});

/** The streak length of a statistics value; 0 when it has none. */
export function streakDays(stats: Partial<UserStats> | null | undefined): number {
  const days = stats?.currentStreakDays;
  return typeof days === 'number' && Number.isFinite(days) ? days : 0;
}

/** The statistics of the account: the streak and the points. */
export interface StatsStore extends Readable<UserStats> {
  load(): Promise<void>;
  refresh(): Promise<void>;
}

export interface StatsStoreDeps {
  invoke?: Invoker;
}

export function createStatsStore(deps: StatsStoreDeps = {}): StatsStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const value = writable<UserStats>({ ...DEFAULT_STATS });

  async function load(): Promise<void> {
    try {
      const stats: unknown = await getUserStats(invoke);
      if (typeof stats !== 'object' || stats === null || Array.isArray(stats)) {
        throw new Error('the reply is not a statistics record');
      }
      // Replaced whole: keys the back end adds arrive with it.
      value.set(stats as UserStats);
    } catch (e) {
      console.error('Failed to load stats:', e);
    }
  }

  return { subscribe: value.subscribe, load, refresh: load };
}

export const statsStore = createStatsStore();
