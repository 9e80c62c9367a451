// The results the insights store derives from the daily, hourly and weekday metrics.
import type {
  DailyMetricsRecord,
  DayOfWeekProductivityRecord,
  HourlyProductivityRecord,
} from '$lib/features/insights/commands';

export type Confidence = 'very_high' | 'high' | 'medium' | 'low';

/** A short observation that needs little data. */
export interface MicroInsight {
  type: string;
  title: string;
  value: number | string;
  description: string;
  accentColor: 'teal' | 'amber';
  dataPoints: number;
  category: 'celebration' | 'comparison' | 'pattern';
}

/** A pattern found over at least a week of metrics. */
export interface PatternInsight {
  /** Type, key and the detection time in milliseconds, joined by "-". */
  id: string;
  insightType: string;
  title: string;
  description: string;
  confidence: Confidence;
  confidencePercent: number;
  dataPoints: number;
  recommendation: string;
  /** ISO instant. */
  detectedAt: string;
}

/** Today's figures, from today's aggregation. */
export interface TodayStats {
  focusMinutes: number;
  tasksCompleted: number;
  sessionsStarted: number;
  avgMood: number | null;
  avgEnergy: number | null;
}

/** Everything a card or a detector reads. */
export interface InsightInputs {
  /** Ascending by date. */
  daily: readonly DailyMetricsRecord[];
  hourly: readonly HourlyProductivityRecord[];
  weekday: readonly DayOfWeekProductivityRecord[];
  today: TodayStats;
  now: Date;
  /** How the texts write an hour; the 12-hour form when absent. */
  use24Hour?: boolean;
}
