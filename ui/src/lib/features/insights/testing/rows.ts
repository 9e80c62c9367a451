// Metrics rows for insight tests: every key written, as the back end sends them.
import type {
  DailyMetricsRecord,
  DayOfWeekProductivityRecord,
  HourlyProductivityRecord,
} from '$lib/features/insights/commands';
import type { InsightInputs, TodayStats } from '../types';

export function day(date: string, fields: Partial<DailyMetricsRecord> = {}): DailyMetricsRecord {
  return {
    date,
    tasksCompleted: 0,
    tasksPlanned: 0,
    focusMinutes: 0,
    focusSessionsCount: 0,
    avgMood: null,
    avgEnergy: null,
    blocksCompleted: 0,
    medicationTaken: 0,
    sleepHours: null,
    peakHour: null,
    updatedAt: '2026-03-10T08:00:00+00:00',
    ...fields,
  };
}

/** Consecutive days ending on 2026-03-10, one per fields object, oldest first. */
export function days(...fields: Partial<DailyMetricsRecord>[]): DailyMetricsRecord[] {
  return fields.map((f, i) => {
    const at = new Date(Date.UTC(2026, 2, 10 - (fields.length - 1 - i)));
    return day(at.toISOString().slice(0, 10), f);
  });
}

export function hour(h: number, fields: Partial<HourlyProductivityRecord> = {}): HourlyProductivityRecord {
  return {
    hour: h,
    tasksCompleted: 0,
    focusMinutes: 0,
    sessionsStarted: 0,
    avgMood: null,
    avgEnergy: null,
    sampleCount: 0,
    productiveMinutes: 0,
    restorativeMinutes: 0,
    ...fields,
  };
}

/** The 24 hourly rows with the given hours filled in. */
export function hours(filled: Record<number, Partial<HourlyProductivityRecord>>): HourlyProductivityRecord[] {
  return Array.from({ length: 24 }, (_, h) => hour(h, filled[h]));
}

const NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

/** The 7 weekday rows with the given days filled in. */
export function weekdays(
  filled: Record<number, Partial<DayOfWeekProductivityRecord>>,
): DayOfWeekProductivityRecord[] {
  return NAMES.map((dayName, d) => ({
    day: d,
    dayName,
    tasksCompleted: 0,
    focusMinutes: 0,
    avgMood: null,
    avgEnergy: null,
    sampleCount: 0,
    productiveMinutes: 0,
    restorativeMinutes: 0,
    ...filled[d],
  }));
}

export const NO_DAY: TodayStats = {
  focusMinutes: 0,
  tasksCompleted: 0,
  sessionsStarted: 0,
  avgMood: null,
  avgEnergy: null,
};

export const NOW = new Date(2026, 2, 10, 18, 0, 0);

export function inputs(parts: Partial<InsightInputs>): InsightInputs {
  return { daily: [], hourly: hours({}), weekday: weekdays({}), today: NO_DAY, now: NOW, ...parts };
}
