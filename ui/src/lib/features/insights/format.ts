// Number reading and the texts the insight cards share.
import { formatHour } from '$lib/util/time';
import type { Confidence } from './types';

/** An average of a metrics row: null unless it is a finite number. */
export function average(x: unknown): number | null {
  return typeof x === 'number' && Number.isFinite(x) ? x : null;
}

export { count, mean, oneDecimal } from '$lib/util/number';

/** "45min", "1h 30m", "2h". */
export function formatDuration(minutes: number): string {
  if (minutes < 60) return `${minutes}min`;
  const h = Math.floor(minutes / 60);
  const m = minutes - h * 60;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** "12 AM" for 0 and 24, "12 PM", "9 AM", "3 PM"; "00:00", "09:00", "15:00" in the 24-hour form. */
export function hourLabel(hour: number, use24Hour = false): string {
  return formatHour(hour, use24Hour);
}

/** The plural ending for a count above 1. */
export const plural = (n: number): string => (n > 1 ? 's' : '');

/** The plural ending for a count other than 1. */
export const pluralUnlessOne = (n: number): string => (n !== 1 ? 's' : '');

export function confidenceOf(strength: number): Confidence {
  if (strength >= 0.85) return 'very_high';
  if (strength >= 0.7) return 'high';
  if (strength >= 0.5) return 'medium';
  return 'low';
}

export const CONFIDENCE_RANK: Readonly<Record<Confidence, number>> = {
  very_high: 4,
  high: 3,
  medium: 2,
  low: 1,
};

/** Days since the epoch of a "YYYY-MM-DD" text; NaN when it is not one. */
export function dayNumber(date: unknown): number {
  const m = typeof date === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(date) : null;
  if (!m) return Number.NaN;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86_400_000;
}
