// The window's insights: refreshes the last 30 days of daily metrics, reads the daily, hourly and
// weekday views and derives the micro-insight cards and the pattern insights from them.
import { derived, get, writable, type Readable } from 'svelte/store';
import {
  aggregateDailyMetrics,
  aggregateRecentMetrics,
  backfillDailyMetrics,
  getDailyMetrics,
  getDataDayCount,
  getDayOfWeekProductivity,
  getHourlyProductivity,
  type DailyMetricsRecord,
  type DayOfWeekProductivityRecord,
  type HourlyProductivityRecord,
} from '$lib/features/insights/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { average, count } from '$lib/features/insights/format';
import { microInsights } from '$lib/features/insights/micro';
import { FULL_PROFILE_DAYS, patternInsights } from '$lib/features/insights/patterns';
import type { MicroInsight, PatternInsight, TodayStats } from '$lib/features/insights/types';
import { todayLocalDate } from '$lib/util/time';
import { settingsStore } from '$lib/features/settings/store';

export type { Confidence, MicroInsight, PatternInsight, TodayStats } from '$lib/features/insights/types';

export interface InsightsState {
  /** Highest confidence first. */
  insights: PatternInsight[];
  /** In display order. */
  microInsights: MicroInsight[];
  todayStats: TodayStats;
  /** The last 30 days, ascending. */
  dailyMetrics: DailyMetricsRecord[];
  hourlyData: HourlyProductivityRecord[];
  dayOfWeekData: DayOfWeekProductivityRecord[];
  dataPointCount: number;
  isLoading: boolean;
  error: string | null;
  /** ISO instant of the last successful load. */
  lastUpdated: string | null;
}

const RECENT_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;

function initialState(): InsightsState {
  return {
    insights: [],
    microInsights: [],
    todayStats: {
      focusMinutes: 0,
      tasksCompleted: 0,
      sessionsStarted: 0,
      avgMood: null,
      avgEnergy: null,
    },
    dailyMetrics: [],
    hourlyData: [],
    dayOfWeekData: [],
    dataPointCount: 0,
    isLoading: false,
    error: null,
    lastUpdated: null,
  };
}

export interface InsightsStore extends Readable<InsightsState> {
  load(): Promise<void>;
  /** Recomputes every day since the first record, then loads. */
  backfill(): Promise<void>;
  refresh(): Promise<void>;
  reset(): void;
  hasEnoughData: Readable<boolean>;
  daysUntilFull: Readable<number>;
  /** The first three pattern insights. */
  topInsights: Readable<PatternInsight[]>;
  microInsights: Readable<MicroInsight[]>;
  todayStats: Readable<TodayStats>;
}

export interface InsightsStoreDeps {
  invoke?: Invoker;
  clock?: () => Date;
  /** The 24-hour setting the texts are written in; the window's settings when absent. */
  use24Hour?: () => boolean;
}

function todayStatsOf(row: unknown): TodayStats {
  const r = (typeof row === 'object' && row !== null ? row : {}) as DailyMetricsRecord;
  return {
    focusMinutes: count(r.focusMinutes),
    tasksCompleted: count(r.tasksCompleted),
    sessionsStarted: count(r.focusSessionsCount),
    avgMood: average(r.avgMood),
    avgEnergy: average(r.avgEnergy),
  };
}

/** The object rows of a list reply; anything else reads as no rows. */
function rowsOf<T>(reply: unknown): T[] {
  return Array.isArray(reply)
    ? (reply.filter((r) => typeof r === 'object' && r !== null) as T[])
    : [];
}

export function createInsightsStore(deps: InsightsStoreDeps = {}): InsightsStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const clock = deps.clock ?? (() => new Date());
  const use24Hour = deps.use24Hour ?? (() => get(settingsStore).use24HourTime === true);
  const state = writable<InsightsState>(initialState());

  /** Keeps the last results; a failing command rejects with its text, shown as `what`. */
  function fail(what: string, e: unknown): void {
    console.error(`${what}:`, e);
    const error = e instanceof Error && e.message ? e.message : what;
    state.update((s) => ({ ...s, isLoading: false, error }));
  }

  async function load(): Promise<void> {
    state.update((s) => ({ ...s, isLoading: true, error: null }));
    try {
      const now = clock();
      const range = {
        startDate: todayLocalDate(new Date(now.getTime() - RECENT_DAYS * DAY_MS)),
        endDate: todayLocalDate(now),
      };
      await aggregateRecentMetrics(RECENT_DAYS, invoke);
      const today = todayStatsOf(await aggregateDailyMetrics(undefined, invoke));
      const [daily, hourly, weekday, days] = await Promise.all([
        getDailyMetrics(range, invoke),
        getHourlyProductivity(range, invoke),
        getDayOfWeekProductivity(range, invoke),
        getDataDayCount(invoke),
      ]);
      const inputs = {
        daily: rowsOf<DailyMetricsRecord>(daily),
        hourly: rowsOf<HourlyProductivityRecord>(hourly),
        weekday: rowsOf<DayOfWeekProductivityRecord>(weekday),
        today,
        now,
        use24Hour: use24Hour(),
      };
      state.set({
        insights: patternInsights(inputs),
        microInsights: microInsights(inputs),
        todayStats: today,
        dailyMetrics: inputs.daily,
        hourlyData: inputs.hourly,
        dayOfWeekData: inputs.weekday,
        dataPointCount: count(days),
        isLoading: false,
        error: null,
        lastUpdated: clock().toISOString(),
      });
    } catch (e) {
      fail('Failed to load insights', e);
    }
  }

  async function backfill(): Promise<void> {
    state.update((s) => ({ ...s, isLoading: true, error: null }));
    let days: number;
    try {
      days = await backfillDailyMetrics(invoke);
    } catch (e) {
      fail('Failed to backfill metrics', e);
      return;
    }
    console.log(`Backfilled ${days} days of metrics`);
    await load();
  }

  const hasEnoughData = derived(state, (s) => s.dataPointCount >= FULL_PROFILE_DAYS);
  return {
    subscribe: state.subscribe,
    load,
    backfill,
    refresh: load,
    reset: () => state.set(initialState()),
    hasEnoughData,
    daysUntilFull: derived(state, (s) => Math.max(0, FULL_PROFILE_DAYS - s.dataPointCount)),
    topInsights: derived(state, (s) => s.insights.slice(0, 3)),
    microInsights: derived(state, (s) => s.microInsights),
    todayStats: derived(state, (s) => s.todayStats),
  };
}

export const insightsStore = createInsightsStore();
