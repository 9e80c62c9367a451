// What a task card reads of a task record, and the window stores it changes tasks through.
import type { RunningSpan } from '$lib/context/app-context';
import { notifications } from '$lib/frame/toasts/store';
import type { TaskRecord, TaskWithSubtasks } from '$lib/features/tasks/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { blockTypes, type BlockTypeStore } from '$lib/features/tasks/block-types';
import { celebration, type CelebrationStore } from '$lib/features/celebration/store';
import { occurrenceStore, recurringTaskStore, type OccurrenceStore, type RecurringTaskStore } from '$lib/features/recurring/store';
import { statsStore, type StatsStore } from '$lib/features/stats/store';
import { startOf, taskStore, type TaskStore } from '$lib/features/tasks/store';
import { formatTime, shortDateLabel, todayLocalDate } from '$lib/util/time';

export interface CardStores {
  tasks: Pick<TaskStore, 'getWithSubtasks' | 'complete' | 'completeSubtask' | 'delete' | 'update' | 'load'>;
  stats: Pick<StatsStore, 'refresh'>;
  celebration: Pick<CelebrationStore, 'celebrate'>;
  recurring: Pick<RecurringTaskStore, 'load'>;
  occurrences: Pick<OccurrenceStore, 'load'>;
  blockTypes: Pick<BlockTypeStore, 'getFromTags'>;
  /** The error toast of an action. */
  notify: (action: string, error?: unknown) => void;
  /** For the one command the card sends itself, creating a recurring task. */
  call: Invoker;
  clock: () => Date;
}

/** The window's own stores. */
export function windowCardStores(): CardStores {
  return {
    tasks: taskStore,
    stats: statsStore,
    celebration,
    recurring: recurringTaskStore,
    occurrences: occurrenceStore,
    blockTypes,
    notify: (action, error) => void notifications.error(action, error),
    call: defaultInvoker,
    clock: () => new Date(),
  };
}

export const RECURRING_TAG = '__recurring';
export const FALLBACK_BLOCK_COLOUR = 'var(--mint, #98D8C8)';
const UNESTIMATED_MINUTES = 30;
const MINUTE_MS = 60 * 1000;

export type SubtaskProgress = TaskWithSubtasks['subtaskProgress'];
export const NO_PROGRESS: SubtaskProgress = Object.freeze({ total: 0, completed: 0, percentage: 0 });

/** The counts a list of subtasks shows; the percentage in whole numbers. */
export function progressOf(subtasks: readonly TaskRecord[]): SubtaskProgress {
  const total = subtasks.length;
  const completed = subtasks.filter((s) => s.status === 'done').length;
  return { total, completed, percentage: total > 0 ? Math.round((completed / total) * 100) : 0 };
}

export const isRecurring = (task: TaskRecord): boolean =>
  Array.isArray(task.tags) && task.tags.includes(RECURRING_TAG);

/** Planned to start before `now`. */
export function isPast(task: TaskRecord, now: Date): boolean {
  const start = startOf(task);
  return start !== null && start.getTime() < now.getTime();
}

/** Unplanned, or planned for today's local date. */
export function startsToday(task: TaskRecord, now: Date): boolean {
  const start = startOf(task);
  return start === null || todayLocalDate(start) === todayLocalDate(now);
}

/**
 * The planned span as the meta row writes it; the end falls 30 minutes on without an estimate.
 * The task of a running session shows the session's own span instead.
 */
export function scheduleText(
  task: TaskRecord,
  now: Date,
  use24Hour: boolean,
  running: RunningSpan | null = null,
): { date: string | null; range: string } | null {
  const session = running && running.taskId === task.id ? running : null;
  const start = session ? new Date(session.start) : startOf(task);
  if (start === null || Number.isNaN(start.getTime())) return null;
  const minutes =
    typeof task.estimatedMinutes === 'number' && task.estimatedMinutes > 0 ? task.estimatedMinutes : UNESTIMATED_MINUTES;
  const end = session ? new Date(session.end) : new Date(start.getTime() + minutes * MINUTE_MS);
  return {
    date: todayLocalDate(start) === todayLocalDate(now) ? null : shortDateLabel(start),
    range: `${formatTime(start, use24Hour)} to ${formatTime(end, use24Hour)}`,
  };
}
