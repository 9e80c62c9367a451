// What the popup lists and how it starts a session when none runs.
import type { CreateTaskRequest, TaskRecord } from '$lib/features/tasks/commands';
import type { RecurringTask, TaskOccurrence } from '$lib/ipc/records';
import { todayLocalDate } from '$lib/util/time';

export const QUICK_FOCUS_MINUTES = 25;
const UPCOMING_COUNT = 2;

/** One line of the popup's "later today": a task or an occurrence of a recurring one. */
export interface LaterItem {
  id: string;
  title: string;
  at: number;
}

/** The local instant of an occurrence's date and "HH:MM[:SS]" time; null without a time. */
function occurrenceStart(occurrence: TaskOccurrence): number | null {
  const time = occurrence.exceptionTime || occurrence.scheduledTime;
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(occurrence.scheduledDate ?? '');
  const clock = typeof time === 'string' ? /^(\d{2}):(\d{2})/.exec(time) : null;
  if (!date || !clock) return null;
  const [, y, m, d] = date.map(Number);
  return new Date(y, m - 1, d, Number(clock[1]), Number(clock[2])).getTime();
}

/**
 * What starts later today, tasks and pending occurrences together, soonest first: the running
 * task left out, the first two kept.
 */
export function laterToday(
  today: readonly TaskRecord[],
  occurrences: readonly TaskOccurrence[],
  recurring: readonly RecurringTask[],
  now: number,
  currentTaskId: string | null,
): LaterItem[] {
  const tasks = today
    .filter((task) => task.status !== 'done' && task.id !== currentTaskId)
    .map((task) => ({ id: task.id, title: task.title, at: task.scheduledStart ? Date.parse(task.scheduledStart) : Number.NaN }));
  const date = todayLocalDate(new Date(now));
  const titles = new Map(recurring.map((r) => [r.rule.id, r.template.title]));
  const pending = occurrences
    .filter((o) => o.status === 'pending' && o.scheduledDate === date)
    .map((o) => ({
      id: o.id,
      title: o.exceptionTitle || titles.get(o.recurrenceId) || 'Recurring Task',
      at: occurrenceStart(o) ?? Number.NaN,
    }));
  return [...tasks, ...pending]
    .filter((item) => item.at > now)
    .sort((a, b) => a.at - b.at)
    .slice(0, UPCOMING_COUNT);
}

export function quickFocusTask(now: number): CreateTaskRequest {
  return {
    title: 'Quick Focus',
    scheduledStart: new Date(now).toISOString(),
    estimatedMinutes: QUICK_FOCUS_MINUTES,
    tags: ['focus'],
  };
}

/** The task store answers a create with the task, or nothing when it failed. */
export function createdTask(value: unknown): TaskRecord | null {
  return typeof value === 'object' && value !== null && typeof (value as { id?: unknown }).id === 'string'
    ? (value as TaskRecord)
    : null;
}
