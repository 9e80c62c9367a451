import { defaultInvoker, type DateRange, type Invoker } from '../invoker';

export interface DailyMetricsRecord {
  date: string;
  tasksCompleted?: number | null;
  tasksPlanned?: number | null;
  focusMinutes?: number | null;
  focusSessionsCount?: number | null;
  avgMood?: number | null;
  avgEnergy?: number | null;
  blocksCompleted?: number | null;
  sleepHours?: number | null;
  [key: string]: unknown;
}

export function getDailyMetrics(
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<DailyMetricsRecord[]> {
  return call<DailyMetricsRecord[]>('get_daily_metrics', { ...range });
}
