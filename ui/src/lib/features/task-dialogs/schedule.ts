// The schedule dialog's choices: the quick dates, the durations and the start they give.
import { todayLocalDate } from '$lib/util/time';
import { localInstant } from './edit';

export const QUICK_DATES: readonly { label: string; days: number }[] = [
  { label: 'Today', days: 0 },
  { label: 'Tomorrow', days: 1 },
  { label: 'In 2 days', days: 2 },
  { label: 'Next week', days: 7 },
];

export const DURATIONS: readonly number[] = [15, 30, 45, 60, 90, 120, 180];

/** "45m", "1h", "1h 30m". */
export function durationOption(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h}h ${m}m` : `${h}h`;
}

export function dateIn(now: Date, days: number): string {
  return todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
}

/** The chosen date at the chosen time; a time already past today moves to tomorrow. */
export function scheduledStartFor(date: string, time: string, now: Date): Date {
  const start = localInstant(date, time);
  if (date === todayLocalDate(now) && start.getTime() < now.getTime()) start.setDate(start.getDate() + 1);
  return start;
}
