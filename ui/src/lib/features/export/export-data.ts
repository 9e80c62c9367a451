// The data export's content: the full backup document and the four CSV tables, built in the
// interface from the ordinary read commands.
import { getSettings } from '$lib/features/settings/commands';
import { getDailyMetrics, type DailyMetricsRecord } from '$lib/features/insights/commands';
import { getDoseLogs, getMedicationProfiles, type DoseLogRecord } from '$lib/features/medication/commands';
import { getMoodEntries, getSleepLogs, type MoodEntryRecord } from '$lib/features/journal/commands';
import { getProgression } from '$lib/features/progression/commands';
import { getRecurringTasks } from '$lib/features/recurring/commands';
import { getUserStats } from '$lib/features/stats/commands';
import { getTasks, type TaskRecord } from '$lib/features/tasks/commands';
import { getThoughtTrapEntries } from '$lib/features/thoughts/commands';
import { getFocusSessions, type FocusSessionRecord } from '$lib/features/focus/commands';
import type { DateRange, Invoker } from '$lib/ipc/invoker';
import { todayLocalDate } from '$lib/util/time';
import { exportSaveFile } from './commands';
import type { ExportData, ExportKind, ExportKindInfo } from './types';

export const EXPORT_START_DATE = '2020-01-01';
export const BACKUP_VERSION = '1.0.0';

const orNull = <T>(p: Promise<T>): Promise<T | null> => p.catch(() => null);

/**
 * Reads the whole data set. A backup must restore everything, so inactive medication profiles,
 * their doses and inactive recurring rules are included. The range ends at the user's local
 * date so that records of a local "today" that is still yesterday in UTC are not lost.
 */
export async function gatherExportData(call: Invoker, now: Date): Promise<ExportData> {
  const range: DateRange = { startDate: EXPORT_START_DATE, endDate: todayLocalDate(now) };
  const [
    tasks,
    focusSessions,
    moodEntries,
    sleepLogs,
    thoughtTrapEntries,
    medicationProfiles,
    recurringRules,
    dailyMetrics,
    userStats,
    progression,
    settings,
  ] = await Promise.all([
    getTasks(call),
    getFocusSessions(call),
    getMoodEntries(range, call),
    getSleepLogs(range, call),
    getThoughtTrapEntries(range, undefined, call),
    getMedicationProfiles(false, call),
    getRecurringTasks(false, call),
    getDailyMetrics(range, call),
    orNull(getUserStats(call)),
    orNull(getProgression(call)),
    getSettings(call),
  ]);

  const doseLogs: DoseLogRecord[] = [];
  for (const profile of medicationProfiles) {
    doseLogs.push(...(await getDoseLogs(profile.id, range, call)));
  }

  return {
    exportedAt: now.toISOString(),
    version: BACKUP_VERSION,
    tasks,
    focusSessions,
    moodEntries,
    sleepLogs,
    thoughtTrapEntries,
    medicationProfiles,
    doseLogs,
    recurringRules,
    dailyMetrics,
    userStats: userStats ?? null,
    progression: progression ?? null,
    settings,
  };
}

/** "lumenwick-<stem>-<UTC date>.<ext>": the save dialog's proposal. */
export function exportFileName(stem: string, ext: string, now: Date = new Date()): string {
  return `lumenwick-${stem}-${now.toISOString().slice(0, 10)}.${ext}`;
}

/** A text cell: formula starters are defused, then the cell is quoted when it must be. */
export function toCsvCell(text: string): string {
  const safe = /^[=+\-@]/.test(text) ? `'${text}` : text;
  return /[",\n\r]/.test(safe) ? `"${safe.replaceAll('"', '""')}"` : safe;
}

type Cell = string | number | boolean | null | undefined;

const plain = (value: Cell): string => (value === null || value === undefined ? '' : String(value));
const text = (value: string | null | undefined): string => toCsvCell(value ?? '');
const oneDecimal = (value: number | null | undefined): string =>
  value === null || value === undefined ? '' : value.toFixed(1);

function table<R>(headers: string[], rows: R[], cells: (row: R) => string[]): string {
  return [headers.join(','), ...rows.map((row) => cells(row).join(','))].join('\n');
}

export function tasksCsv(tasks: TaskRecord[]): string {
  return table(
    [
      'ID',
      'Title',
      'Description',
      'Status',
      'Estimated Minutes',
      'Actual Minutes',
      'Scheduled Start',
      'Due Date',
      'Tags',
      'Created At',
      'Completed At',
    ],
    tasks,
    (t) => [
      plain(t.id),
      text(t.title),
      text(t.description),
      plain(t.status),
      plain(t.estimatedMinutes),
      plain(t.actualMinutes),
      plain(t.scheduledStart),
      plain(t.dueDate),
      // Tags are user text too: joined, then under the same rule as any text cell.
      text((t.tags ?? []).join('; ')),
      plain(t.createdAt),
      plain(t.completedAt),
    ],
  );
}

export function sessionsCsv(sessions: FocusSessionRecord[]): string {
  return table(
    [
      'ID',
      'Task ID',
      'Started At',
      'Ended At',
      'Target Minutes',
      'Paused Seconds',
      'Points Earned',
    ],
    sessions,
    (s) => [
      plain(s.id),
      plain(s.taskId),
      plain(s.startedAt),
      plain(s.endedAt),
      plain(s.targetDurationMinutes),
      plain(s.pausedDurationSeconds),
      plain(s.pointsEarned),
    ],
  );
}

export function moodCsv(entries: MoodEntryRecord[]): string {
  return table(
    ['ID', 'Type', 'Mood (1-10)', 'Energy (1-10)', 'Recorded At', 'Notes', 'Created At'],
    entries,
    (m) => [
      plain(m.id),
      plain(m.entryType),
      plain(m.moodScore),
      plain(m.energyScore),
      plain(m.recordedAt),
      text(m.notes),
      plain(m.createdAt),
    ],
  );
}

export function metricsCsv(metrics: DailyMetricsRecord[]): string {
  return table(
    [
      'Date',
      'Tasks Completed',
      'Tasks Planned',
      'Focus Minutes',
      'Focus Sessions',
      'Avg Mood',
      'Avg Energy',
      'Blocks Completed',
      'Sleep Hours',
    ],
    metrics,
    (d) => [
      plain(d.date),
      plain(d.tasksCompleted),
      plain(d.tasksPlanned),
      plain(d.focusMinutes),
      plain(d.focusSessionsCount),
      oneDecimal(d.avgMood),
      oneDecimal(d.avgEnergy),
      plain(d.blocksCompleted),
      oneDecimal(d.sleepHours),
    ],
  );
}

/** The full backup document as text: two-space indent, no final line feed. */
export function backupText(data: ExportData): string {
  return JSON.stringify(data, null, 2);
}

export const EXPORT_KINDS: Readonly<Record<ExportKind, ExportKindInfo>> = Object.freeze({
  json: { label: 'Full backup', stem: 'backup', ext: 'json', build: backupText },
  'tasks-csv': { label: 'Tasks', stem: 'tasks', ext: 'csv', build: (d) => tasksCsv(d.tasks) },
  'sessions-csv': {
    label: 'Focus sessions',
    stem: 'sessions',
    ext: 'csv',
    build: (d) => sessionsCsv(d.focusSessions),
  },
  'mood-csv': { label: 'Mood data', stem: 'mood', ext: 'csv', build: (d) => moodCsv(d.moodEntries) },
  'metrics-csv': {
    label: 'Metrics',
    stem: 'metrics',
    ext: 'csv',
    build: (d) => metricsCsv(d.dailyMetrics),
  },
});

/** Gathers, builds and hands one kind to the save dialog; false when the user cancelled. */
/** Where the export went: null when the user cancelled, "" when saved somewhere not told. */
export async function saveExport(kind: ExportKind, call: Invoker, now: Date): Promise<string | null> {
  const info = EXPORT_KINDS[kind];
  const content = info.build(await gatherExportData(call, now));
  const answer = await exportSaveFile(exportFileName(info.stem, info.ext, now), content, call);
  if (answer === false) return null;
  return typeof answer === 'string' ? answer : '';
}
