// What the recovery banner offers for a session that waits after an automatic pause.
import type { AutoPauseReason } from '$lib/features/focus/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';

/** The most one save logs. */
export const MAX_RECOVERY_MINUTES = 480;

export function recoveryTitle(reason: AutoPauseReason | null): string {
  switch (reason) {
    case 'idle':
      return 'Looks like you stepped away';
    case 'max_duration':
      return 'You kept going for a while there';
    case 'stale':
      return 'Welcome back. Found a session from earlier';
    default:
      return 'Session paused';
  }
}

/** The minutes "Save" offers: the elapsed time to the nearest minute, at least 1. */
export const savedMinutes = (elapsedSeconds: number): number =>
  Math.max(1, Math.round(elapsedSeconds / 60));

/** The adjust field's value as minutes: not a number or negative is 0, capped at the most. */
export function adjustedMinutes(value: number | string | null | undefined): number {
  const n = typeof value === 'number' ? value : Number.parseFloat(String(value ?? ''));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(MAX_RECOVERY_MINUTES, Math.round(n));
}

const startMs = (task: TaskRecord): number | null => {
  const ms = task.scheduledStart ? Date.parse(task.scheduledStart) : Number.NaN;
  return Number.isNaN(ms) ? null : ms;
};

/**
 * The next planned task that resuming now would run into, with the projected end; null when
 * the session's task has no start or nothing is in the way.
 */
export function resumeConflict(
  task: TaskRecord | null | undefined,
  tasks: readonly TaskRecord[],
  remainingSeconds: number,
  now: number,
): { next: TaskRecord; end: Date } | null {
  const from = task ? startMs(task) : null;
  if (task == null || from === null) return null;
  const end = now + Math.max(0, remainingSeconds) * 1000;
  let next: TaskRecord | null = null;
  let nextStart = Number.POSITIVE_INFINITY;
  for (const other of tasks) {
    if (other.id === task.id || (other.status !== 'scheduled' && other.status !== 'in_progress')) continue;
    const start = startMs(other);
    if (start !== null && start > from && start < nextStart) {
      next = other;
      nextStart = start;
    }
  }
  return next && end > nextStart ? { next, end: new Date(end) } : null;
}
