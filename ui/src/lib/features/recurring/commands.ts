import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { TaskRecord } from '../tasks/commands';

export type RecurrenceFrequency = 'daily' | 'weekly' | 'monthly' | 'custom';

export interface WeekdaySet {
  monday: boolean;
  tuesday: boolean;
  wednesday: boolean;
  thursday: boolean;
  friday: boolean;
  saturday: boolean;
  sunday: boolean;
}

export type MonthlyType =
  | { type: 'dayOfMonth'; day: number }
  | { type: 'weekdayOfMonth'; week: number; weekday: string };

export interface RecurrenceRule {
  id: string;
  taskTemplateId: string;
  frequency: RecurrenceFrequency;
  interval: number;
  weekdays?: WeekdaySet | null;
  monthlyType?: MonthlyType | null;
  startDate: string;
  endDate?: string | null;
  endAfterCount?: number | null;
  timeOfDay?: string | null;
  durationMinutes?: number | null;
  createdAt: string;
  isActive: boolean;
  [key: string]: unknown;
}

/** A rule with the template task every occurrence takes its title, tags and estimate from. */
export interface RecurringTask {
  rule: RecurrenceRule;
  template: TaskRecord;
  [key: string]: unknown;
}

export type OccurrenceStatus = 'pending' | 'completed' | 'skipped' | 'missed';

export interface TaskOccurrence {
  id: string;
  recurrenceId: string;
  /** The local date, "YYYY-MM-DD". */
  scheduledDate: string;
  scheduledTime?: string | null;
  status: OccurrenceStatus | string;
  completedAt?: string | null;
  skippedReason?: string | null;
  isException?: boolean;
  exceptionTitle?: string | null;
  exceptionTime?: string | null;
  [key: string]: unknown;
}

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
