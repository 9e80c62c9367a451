// Overlaps between a planned stretch of time and calendar events or scheduled tasks, and the
// texts the calendar views show for times and durations. Instants are compared as instants: the
// events arrive as UTC text.
import type { ExternalEvent } from '$lib/features/calendar/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { formatTime } from '$lib/util/time';

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;
/** How long a scheduled task without an estimate occupies. */
const DEFAULT_TASK_MINUTES = 30;

interface Overlap {
  overlapStart: Date;
  overlapEnd: Date;
  overlapMinutes: number;
}

export interface EventConflict extends Overlap {
  event: ExternalEvent;
}

export interface TaskConflict extends Overlap {
  task: TaskRecord;
}

const toMs = (at: Date | string | number): number =>
  at instanceof Date ? at.getTime() : typeof at === 'number' ? at : Date.parse(at);

// Touching ends do not overlap; a stretch that cannot be read never does.
function overlap(from: number, to: number, start: number, end: number): Overlap | null {
  if (!(from < end && to > start)) return null;
  const overlapStart = Math.max(from, start);
  const overlapEnd = Math.min(to, end);
  return {
    overlapStart: new Date(overlapStart),
    overlapEnd: new Date(overlapEnd),
    overlapMinutes: Math.round((overlapEnd - overlapStart) / MINUTE_MS),
  };
}

/** The timed events that [start, start + durationMinutes) overlaps, in the events' order. */
export function findEventConflicts(
  start: Date | string | number,
  durationMinutes: number,
  events: readonly ExternalEvent[],
): EventConflict[] {
  const from = toMs(start);
  const to = from + durationMinutes * MINUTE_MS;
  const found: EventConflict[] = [];
  for (const event of events) {
    if (event.allDay) continue;
    const hit = overlap(from, to, Date.parse(event.startTime), Date.parse(event.endTime));
    if (hit) found.push({ event, ...hit });
  }
  return found;
}

/**
 * The scheduled tasks that [start, start + durationMinutes) overlaps. A task occupies its
 * estimate (30 minutes without one); done tasks and `excludeTaskId` are left out.
 */
export function findTaskConflicts(
  start: Date | string | number,
  durationMinutes: number,
  tasks: readonly TaskRecord[],
  excludeTaskId?: string,
): TaskConflict[] {
  const from = toMs(start);
  const to = from + durationMinutes * MINUTE_MS;
  const found: TaskConflict[] = [];
  for (const task of tasks) {
    if (!task.scheduledStart || task.status === 'done') continue;
    if (excludeTaskId !== undefined && task.id === excludeTaskId) continue;
    const taskStart = Date.parse(task.scheduledStart);
    const minutes = task.estimatedMinutes || DEFAULT_TASK_MINUTES;
    const hit = overlap(from, to, taskStart, taskStart + minutes * MINUTE_MS);
    if (hit) found.push({ task, ...hit });
  }
  return found;
}

/** "9:00 AM - 9:30 AM", or "09:00 - 09:30" in the 24-hour form. */
export function formatTimeRange(
  start: Date | string | number,
  end: Date | string | number,
  use24Hour: boolean,
): string {
  return `${formatTime(start, use24Hour)} - ${formatTime(end, use24Hour)}`;
}

/** How long ago a source was last synchronised, in whole units. */
export function formatLastSynced(lastSyncedAt: string | null | undefined, now: number): string {
  if (!lastSyncedAt) return 'Never synced';
  const ago = now - Date.parse(lastSyncedAt);
  const minutes = Math.floor(ago / MINUTE_MS);
  if (!(minutes >= 1)) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(ago / HOUR_MS);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(ago / DAY_MS)}d ago`;
}

/** "45min", "1h" or "1h 30m". */
export function formatConflictDuration(minutes: number): string {
  if (minutes < 60) return `${minutes}min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}
