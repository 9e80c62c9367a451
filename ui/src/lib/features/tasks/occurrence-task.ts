// A recurring occurrence made into an ordinary task, so a session can run on it: the task is
// created from the rule's template and the occurrence counts as done without its own points,
// since the task's completion earns them.
import { get, type Readable } from 'svelte/store';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import type { CreateTaskRequest, TaskRecord, UpdateTaskRequest } from '$lib/features/tasks/commands';
import { todayLocalDate } from '$lib/util/time';

const RECURRING_TAG = '__recurring';
const DEFAULT_MINUTES = 30;

const positive = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;

/** The occurrence's date and time read as local time; null when they form no valid date. */
export function occurrenceStart(occurrence: TaskOccurrence): Date | null {
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(occurrence.scheduledDate ?? '');
  const time = /^(\d{2}):(\d{2})(?::\d{2})?$/.exec(occurrence.scheduledTime ?? '');
  if (!date || !time) return null;
  const [year, month, day] = [Number(date[1]), Number(date[2]), Number(date[3])];
  const [hour, minute] = [Number(time[1]), Number(time[2])];
  if (hour > 23 || minute > 59) return null;
  const at = new Date(year, month - 1, day, hour, minute);
  // Date rolls 31 February over into March: that is no date of the occurrence.
  if (at.getFullYear() !== year || at.getMonth() !== month - 1 || at.getDate() !== day) return null;
  return at;
}

/** The task an occurrence becomes; null when its date and time form no start. */
export function occurrenceTaskRequest(
  occurrence: TaskOccurrence,
  recurring: RecurringTask,
): CreateTaskRequest | null {
  const start = occurrenceStart(occurrence);
  if (!start) return null;
  const { rule, template } = recurring;
  const request: CreateTaskRequest = {
    title: template.title,
    estimatedMinutes:
      positive(rule.durationMinutes) ?? positive(template.estimatedMinutes) ?? DEFAULT_MINUTES,
    scheduledStart: start.toISOString(),
  };
  if (typeof template.description === 'string' && template.description !== '') {
    request.description = template.description;
  }
  const tags = (Array.isArray(template.tags) ? template.tags : []).filter(
    (tag): tag is string => typeof tag === 'string' && tag !== RECURRING_TAG,
  );
  if (tags.length > 0) request.tags = tags;
  return request;
}

export interface OccurrenceTaskDeps {
  occurrences: Readable<TaskOccurrence[]>;
  recurring: Readable<RecurringTask[]>;
  createTask(request: CreateTaskRequest): Promise<unknown>;
  updateTask(id: string, changes: UpdateTaskRequest): Promise<unknown>;
  completeOccurrence(id: string, award: boolean): Promise<unknown>;
  /** For today's local date; the occurrences of other days are not made into tasks. */
  now?: () => Date;
}

const isTask = (value: unknown): value is TaskRecord =>
  typeof value === 'object' && value !== null && typeof (value as TaskRecord).id === 'string';

/**
 * The new scheduled task, or null when today's occurrence, its rule, a readable start or the
 * creation is missing.
 */
export async function materializeOccurrence(
  occurrenceId: string,
  deps: OccurrenceTaskDeps,
): Promise<TaskRecord | null> {
  const today = todayLocalDate(deps.now?.() ?? new Date());
  const occurrence = get(deps.occurrences).find(
    (o) => o.id === occurrenceId && o.scheduledDate === today,
  );
  if (!occurrence) return null;
  const recurring = get(deps.recurring).find((r) => r.rule.id === occurrence.recurrenceId);
  if (!recurring) return null;
  const request = occurrenceTaskRequest(occurrence, recurring);
  if (!request) return null;
  const created = await deps.createTask(request);
  if (!isTask(created)) return null;
  await deps.updateTask(created.id, { status: 'scheduled' });
  await deps.completeOccurrence(occurrence.id, false);
  return { ...created, status: 'scheduled' };
}
