import type { Settings } from '$lib/features/settings/types';
import type { DailyMetricsRecord } from '$lib/ipc/commands/insights';
import type { DoseLogRecord, MedicationProfileRecord } from '$lib/ipc/commands/medication';
import type { MoodEntryRecord, SleepLogRecord } from '$lib/ipc/commands/mood';
import type { RecurringTaskRecord } from '$lib/ipc/commands/recurring';
import type { UserStatsRecord } from '$lib/ipc/commands/stats';
import type { TaskRecord } from '$lib/ipc/commands/tasks';
import type { ThoughtTrapEntryRecord } from '$lib/ipc/commands/thought_trap';
import type { FocusSessionRecord } from '$lib/ipc/commands/timer';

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
