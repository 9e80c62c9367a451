import { defaultInvoker, type DateRange, type Invoker } from '$lib/ipc/invoker';
import type { TaskRecord } from '$lib/features/tasks/commands';

/** One aggregated local day. The back end writes every key, null where a value is absent. */
export interface DailyMetricsRecord {
  date: string;
  tasksCompleted?: number | null;
  tasksPlanned?: number | null;
  focusMinutes?: number | null;
  focusSessionsCount?: number | null;
  avgMood?: number | null;
  avgEnergy?: number | null;
  blocksCompleted?: number | null;
  medicationTaken?: number | null;
  sleepHours?: number | null;
  peakHour?: number | null;
  updatedAt?: string | null;
  [key: string]: unknown;
}

/** Productivity of one local hour (0 to 23) over a range. */
export interface HourlyProductivityRecord {
  hour: number;
  tasksCompleted?: number | null;
  focusMinutes?: number | null;
  sessionsStarted?: number | null;
  avgMood?: number | null;
  avgEnergy?: number | null;
  sampleCount?: number | null;
  productiveMinutes?: number | null;
  restorativeMinutes?: number | null;
}

/** Productivity of one weekday (0 = Sunday) over a range; it has no count of sessions. */
export interface DayOfWeekProductivityRecord {
  day: number;
  dayName?: string | null;
  tasksCompleted?: number | null;
  focusMinutes?: number | null;
  avgMood?: number | null;
  avgEnergy?: number | null;
  sampleCount?: number | null;
  productiveMinutes?: number | null;
  restorativeMinutes?: number | null;
}

export function getDailyMetrics(
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<DailyMetricsRecord[]> {
  return call<DailyMetricsRecord[]>('get_daily_metrics', { ...range });
}

/** Recomputes and stores one day; today when `date` is absent. */
export function aggregateDailyMetrics(
  date?: string,
  call: Invoker = defaultInvoker,
): Promise<DailyMetricsRecord> {
  return call<DailyMetricsRecord>('aggregate_daily_metrics', date === undefined ? {} : { date });
}

/** Aggregates the days of the last `days` days not aggregated within the hour; their number. */
export function aggregateRecentMetrics(days: number, call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('aggregate_recent_metrics', { days });
}

/** Recomputes every day since the first record; the number of days aggregated. */
export function backfillDailyMetrics(call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('backfill_daily_metrics');
}

export function getHourlyProductivity(
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<HourlyProductivityRecord[]> {
  return call<HourlyProductivityRecord[]>('get_hourly_productivity', { ...range });
}

export function getDayOfWeekProductivity(
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<DayOfWeekProductivityRecord[]> {
  return call<DayOfWeekProductivityRecord[]>('get_day_of_week_productivity', { ...range });
}

/** The number of distinct local dates holding any data. */
export function getDataDayCount(call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('get_data_day_count');
}

/** Tasks and subtasks planned on a local date of the range (at most 62 days), as the task list orders them. */
export function getScheduledTasks(range: DateRange, call: Invoker = defaultInvoker): Promise<TaskRecord[]> {
  return call<TaskRecord[]>('get_scheduled_tasks', { ...range });
}
