import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type {
  MonthlyType,
  RecurrenceFrequency,
  RecurringTask,
  TaskOccurrence,
  WeekdaySet,
} from '$lib/ipc/records';
export type {
  MonthlyType,
  OccurrenceStatus,
  RecurrenceFrequency,
  RecurrenceRule,
  RecurringTask,
  TaskOccurrence,
  WeekdaySet,
} from '$lib/ipc/records';

export interface CreateRecurringTaskRequest {
  title: string;
  description?: string;
  frequency: RecurrenceFrequency;
  interval?: number;
  weekdays?: WeekdaySet;
  monthlyType?: MonthlyType;
  startDate: string;
  endDate?: string;
  endAfterCount?: number;
  /** "HH:MM". */
  timeOfDay?: string;
  durationMinutes?: number;
  category?: string;
  tags?: string[];
}

/** What the data export keeps of each recurring task: the records as sent. */
export type RecurringTaskRecord = { id: string } & Record<string, unknown>;

/** The recurring rules; inactive ones too when `activeOnly` is false. */
export function getRecurringTasks(
  activeOnly = true,
  call: Invoker = defaultInvoker,
): Promise<RecurringTaskRecord[]> {
  return call<RecurringTaskRecord[]>('get_recurring_tasks', { activeOnly });
}

export function createRecurringTask(
  request: CreateRecurringTaskRequest,
  call: Invoker = defaultInvoker,
): Promise<RecurringTask> {
  return call<RecurringTask>('create_recurring_task', { request });
}

/** Every occurrence dated from `start` to `end`, both included, whatever its status. */
export function getRecurringOccurrences(
  start: string,
  end: string,
  call: Invoker = defaultInvoker,
): Promise<TaskOccurrence[]> {
  return call<TaskOccurrence[]>('get_recurring_occurrences', { start, end });
}

/** `award` false completes without points; left out, the back end awards them. */
export function completeOccurrence(
  id: string,
  award?: boolean,
  call: Invoker = defaultInvoker,
): Promise<TaskOccurrence> {
  return call<TaskOccurrence>('complete_occurrence', award === undefined ? { id } : { id, award });
}

export function skipOccurrence(
  id: string,
  reason?: string,
  call: Invoker = defaultInvoker,
): Promise<TaskOccurrence> {
  return call<TaskOccurrence>('skip_occurrence', reason === undefined ? { id } : { id, reason });
}

/** Deactivates the rule and drops its pending occurrences; the rest stays as history. */
export function deleteRecurringTask(ruleId: string, call: Invoker = defaultInvoker): Promise<unknown> {
  return call('delete_recurring_task', { id: ruleId });
}
