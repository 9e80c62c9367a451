// The rule a user describes in the recurrence selector, how its fields read what is typed, and
// the request that turns a task into a recurring one.
import type {
  CreateRecurringTaskRequest,
  MonthlyType,
  RecurrenceFrequency,
  WeekdaySet,
} from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';

/** What the selector reports; `weekdays` only for weekly rules, `monthlyType` only for monthly ones. */
export interface RecurrenceSelection {
  frequency: RecurrenceFrequency;
  interval: number;
  weekdays?: WeekdaySet;
  monthlyType?: MonthlyType;
  /** "HH:MM". */
  timeOfDay?: string;
  durationMinutes?: number;
}

export const WEEKDAY_KEYS = [
  'monday',
  'tuesday',
  'wednesday',
  'thursday',
  'friday',
  'saturday',
  'sunday',
] as const satisfies readonly (keyof WeekdaySet)[];

export const noWeekdays = (): WeekdaySet => ({
  monday: false,
  tuesday: false,
  wednesday: false,
  thursday: false,
  friday: false,
  saturday: false,
  sunday: false,
});

export const workWeek = (): WeekdaySet => ({
  ...noWeekdays(),
  monday: true,
  tuesday: true,
  wednesday: true,
  thursday: true,
  friday: true,
});

export const DURATION_PRESETS = [15, 25, 30, 45, 60, 90] as const;
export const MAX_CUSTOM_MINUTES = 480;

/**
 * A typed interval or day of the month: base-10, "" or unreadable or 0 gives 1. The field's
 * min and max only steer its spinner, so other values pass as typed.
 */
export function parseCount(typed: string): number {
  const value = parseInt(typed, 10);
  return Number.isNaN(value) || value === 0 ? 1 : value;
}

/** The custom duration field keeps digits only. */
export const digitsOnly = (typed: string): string => typed.replace(/[^0-9]/g, '');

/** The minutes a custom duration sets, capped at 8 hours; null when it sets nothing. */
export function customMinutes(digits: string): number | null {
  const value = parseInt(digits, 10);
  return Number.isNaN(value) || value < 1 ? null : Math.min(value, MAX_CUSTOM_MINUTES);
}

const UNITS: Partial<Record<RecurrenceFrequency, [string, string]>> = {
  daily: ['day', 'days'],
  weekly: ['week', 'weeks'],
  monthly: ['month', 'months'],
};

/** The word after the interval: singular for exactly 1. */
export function intervalUnit(frequency: RecurrenceFrequency, interval: number): string {
  const unit = UNITS[frequency];
  if (!unit) return 'periods';
  return interval === 1 ? unit[0] : unit[1];
}

const hasEstimate = (task: TaskRecord): task is TaskRecord & { estimatedMinutes: number } =>
  typeof task.estimatedMinutes === 'number' && task.estimatedMinutes !== 0;

/**
 * The rule a task becomes, starting `today` (a local date). The task's own estimate wins over
 * the chosen duration; all its tags go along, markers included.
 */
export function buildRecurringRequest(
  task: TaskRecord,
  selection: RecurrenceSelection,
  today: string,
): CreateRecurringTaskRequest {
  const request: CreateRecurringTaskRequest = {
    title: task.title,
    frequency: selection.frequency,
    interval: selection.interval || 1,
    startDate: today,
  };
  if (typeof task.description === 'string') request.description = task.description;
  if (selection.weekdays) request.weekdays = { ...selection.weekdays };
  if (selection.monthlyType) request.monthlyType = { ...selection.monthlyType };
  if (selection.timeOfDay) request.timeOfDay = selection.timeOfDay;
  const minutes = hasEstimate(task) ? task.estimatedMinutes : selection.durationMinutes;
  if (minutes !== undefined) request.durationMinutes = minutes;
  if (typeof task.category === 'string' && task.category !== '') request.category = task.category;
  if (Array.isArray(task.tags) && task.tags.length > 0) request.tags = [...task.tags];
  return request;
}
