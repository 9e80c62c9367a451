import type { Settings } from '$lib/features/settings/types';
import type { DailyMetricsRecord } from '$lib/features/insights/commands';
import type { DoseLogRecord, MedicationProfileRecord } from '$lib/features/medication/commands';
import type { MoodEntryRecord, SleepLogRecord } from '$lib/features/journal/commands';
import type { RecurringTaskRecord } from '$lib/features/recurring/commands';
import type { UserStatsRecord } from '$lib/features/stats/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { ThoughtTrapEntryRecord } from '$lib/features/thoughts/commands';
import type { FocusSessionRecord } from '$lib/features/focus/commands';

/** The full backup document: every record of the user, read by the ordinary commands. */
export interface ExportData {
  exportedAt: string;
  version: string;
  tasks: TaskRecord[];
  focusSessions: FocusSessionRecord[];
  moodEntries: MoodEntryRecord[];
  sleepLogs: SleepLogRecord[];
  thoughtTrapEntries: ThoughtTrapEntryRecord[];
  medicationProfiles: MedicationProfileRecord[];
  doseLogs: DoseLogRecord[];
  recurringRules: RecurringTaskRecord[];
  dailyMetrics: DailyMetricsRecord[];
  userStats: UserStatsRecord | null;
  /** Kept as the JSON text the command returns. */
  progression: string | null;
  settings: Settings;
}

export type ExportKind = 'json' | 'tasks-csv' | 'sessions-csv' | 'mood-csv' | 'metrics-csv';

export interface ExportKindInfo {
  label: string;
  stem: string;
  ext: string;
  build(data: ExportData): string;
}
