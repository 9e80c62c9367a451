// What the History tab reads of the window's insights store.
import type { Readable } from 'svelte/store';
import type { DailyMetricsRecord } from '$lib/ipc/commands/insights';
import type { DayRow, HourRow } from './history';

export interface MicroInsightView {
  type: string;
  title: string;
  value: number | string;
  description: string;
}

export interface PatternInsightView {
  id: string;
  insightType: string;
  title: string;
  description: string;
  confidence: string;
  confidencePercent: number;
  dataPoints: number;
  recommendation?: string | null;
}

export interface InsightsStateView {
  insights: PatternInsightView[];
  microInsights: MicroInsightView[];
  todayStats: { focusMinutes: number; tasksCompleted: number; sessionsStarted: number };
  dailyMetrics: DailyMetricsRecord[];
  hourlyData: HourRow[];
  dayOfWeekData: DayRow[];
  dataPointCount: number;
  isLoading: boolean;
  error: string | null;
}

export interface InsightsView extends Readable<InsightsStateView> {
  load(): Promise<void>;
  backfill(): Promise<void>;
  refresh(): Promise<void>;
  hasEnoughData: Readable<boolean>;
  daysUntilFull: Readable<number>;
}
