// The choices the reminder settings offer; the back end reads whatever value is stored.
import { formatHour } from '$lib/util/time';

export interface ReminderOption {
  label: string;
  value: number;
}

export const LEAD_OPTIONS: readonly ReminderOption[] = [5, 10, 15, 30].map((m) => ({
  label: `${m} min`,
  value: m,
}));

export const NUDGE_DELAY_OPTIONS: readonly ReminderOption[] = [
  { label: 'after 15 min', value: 15 },
  { label: 'after 30 min', value: 30 },
  { label: 'after 1 hour', value: 60 },
];

export const BREAK_INTERVAL_OPTIONS: readonly ReminderOption[] = [
  { label: 'every 45 min', value: 45 },
  { label: 'every 60 min', value: 60 },
  { label: 'every 90 min', value: 90 },
  { label: 'every 2 hours', value: 120 },
];

/** The 24 hours, written as the 24-hour setting says. */
export function quietHourOptions(use24Hour: boolean): ReminderOption[] {
  return Array.from({ length: 24 }, (_, h) => ({ label: formatHour(h, use24Hour), value: h }));
}
