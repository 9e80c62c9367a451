// The choices the reminder settings offer; the back end reads whatever value is stored.
export interface ReminderOption {
  label: string;
  value: number;
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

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

export const QUIET_HOUR_OPTIONS: readonly ReminderOption[] = Array.from({ length: 24 }, (_, h) => ({
  label: `${pad2(h)}:00`,
  value: h,
}));
