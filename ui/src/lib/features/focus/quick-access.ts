// What the popup lists and how it starts a session when none runs.
import type { CreateTaskRequest, TaskRecord } from '$lib/features/tasks/commands';

export const QUICK_FOCUS_MINUTES = 25;
const UPCOMING_COUNT = 2;

/** The first tasks of the today list still to start, other than the one running. */
export function upcomingTasks(
  today: readonly TaskRecord[],
  now: number,
  currentTaskId: string | null,
): TaskRecord[] {
  return today
    .filter((task) => {
      const start = task.scheduledStart ? Date.parse(task.scheduledStart) : Number.NaN;
      return start > now && task.status !== 'done' && task.id !== currentTaskId;
    })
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
