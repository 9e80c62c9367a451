// The timeline's arithmetic: the twelve-hour window, where an instant sits on the track, which
// time a pointer position means, where a dropped block may go, how an overrunning session
// pushes the blocks after it, and the few drawing rules that depend only on numbers.
import type { DisplayBlock } from './blocks';

export type TimelineView = 'day' | 'night';

export const WINDOW_HOURS = 12;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
const QUARTER_MS = 15 * MINUTE_MS;
const DAY_START_HOUR = 6;
const EVENING_START_HOUR = 18;

export const startHourOf = (view: TimelineView): number =>
  view === 'day' ? DAY_START_HOUR : EVENING_START_HOUR;

/** 06:00 today, or 18:00 today; before 06:00 the evening began the day before. */
export function windowStart(now: Date, view: TimelineView): Date {
  const start = new Date(now);
  start.setHours(startHourOf(view), 0, 0, 0);
  if (view === 'night' && now.getHours() < DAY_START_HOUR) start.setDate(start.getDate() - 1);
  return start;
}

/**
 * The date, "YYYY-MM-DD", of an all-day event. It is stored at 00:00 UTC of its date, so the
 * date is the stored instant's UTC date: read as local time it would fall on the day before
 * anywhere west of UTC.
 */
export function allDayDate(start: string): string | null {
  const ms = Date.parse(start);
  return Number.isNaN(ms) ? null : new Date(ms).toISOString().slice(0, 10);
}

/** The place of an instant on the track, 0 to 100. */
export function positionPct(at: number, start: number): number {
  const pct = ((at - start) / (WINDOW_HOURS * HOUR_MS)) * 100;
  return Math.min(100, Math.max(0, pct));
}

/** The hour of day under x (fractional; modulo 24 in the evening view). */
export function hourAtX(x: number, width: number, view: TimelineView): number {
  const hour = startHourOf(view) + (width > 0 ? (x / width) * WINDOW_HOURS : 0);
  return view === 'night' ? hour % 24 : hour;
}

export const snapQuarter = (hour: number): number => Math.round(hour * 4) / 4;

/**
 * The instant an hour of day stands for in the shown window. The evening view's hours after
 * midnight lie on the day after the window's start, those from 18:00 on the day of its start.
 */
export function instantAtHour(hour: number, view: TimelineView, start: Date): Date {
  const offset = (((hour - startHourOf(view)) % 24) + 24) % 24;
  const at = new Date(start);
  const whole = Math.floor(offset);
  at.setHours(at.getHours() + whole, Math.round((offset - whole) * 60), 0, 0);
  return at;
}

/** Now rounded to the nearest quarter hour. */
export function nearestQuarter(now: Date): Date {
  const at = new Date(now);
  at.setSeconds(0, 0);
  const minutes = now.getMinutes() + now.getSeconds() / 60 + now.getMilliseconds() / MINUTE_MS;
  at.setMinutes(Math.round(minutes / 15) * 15);
  return at;
}

export interface Interval {
  start: number;
  end: number;
}

const overlaps = (a: Interval, b: Interval): boolean => a.start < b.end && b.start < a.end;

/**
 * Where a dropped block of `length` ms starts: the wanted start when it overlaps none of
 * `others`; else the free candidate (another block's end, or its start minus the length) closest
 * to it, the first on a tie. Only candidates on the track count (from `bounds.start`, ending by
 * `bounds.end`), as the block is dropped there. With none free, the wanted start stays.
 */
export function nearestFreeStart(
  wanted: number,
  length: number,
  others: readonly Interval[],
  bounds: Interval,
): number {
  const free = (start: number) => !others.some((o) => overlaps({ start, end: start + length }, o));
  if (free(wanted)) return wanted;
  let best: number | null = null;
  for (const o of others) {
    for (const candidate of [o.end, o.start - length]) {
      if (candidate < bounds.start || candidate + length > bounds.end || !free(candidate)) continue;
      if (best === null || Math.abs(candidate - wanted) < Math.abs(best - wanted)) best = candidate;
    }
  }
  return best ?? wanted;
}

/**
 * How far each block after an overrunning active block is drawn later (ms by block id): walked by
 * start from now, each block that starts before the cursor is drawn from it, until one starts
 * at or after the cursor.
 */
export function overrunPush(
  blocks: readonly DisplayBlock[],
  active: DisplayBlock | undefined,
  activeEnd: number,
  now: number,
): Map<string, number> {
  const pushes = new Map<string, number>();
  if (!active || !(now > activeEnd)) return pushes;
  const activeStart = Date.parse(active.start);
  const later = blocks
    .filter((b) => b !== active && !b.completed && Date.parse(b.start) >= activeStart)
    .sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
  let cursor = now;
  for (const block of later) {
    const start = Date.parse(block.start);
    if (start >= cursor) break;
    pushes.set(block.id, cursor - start);
    cursor += Date.parse(block.end) - start;
  }
  return pushes;
}

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** Dark ink on light fills, white on dark ones. */
export function textColorFor(fill: string): string {
  const match = HEX.exec(fill.trim());
  if (!match) return '#2D4A44';
  const digits = match[1].length === 3 ? [...match[1]].map((d) => d + d).join('') : match[1];
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.5 ? '#2D4A44' : '#FFFFFF';
}

/** "6:00" and "18:00", or "6am" and "12pm": the timeline's own short form. */
export function hourLabel(hour: number, use24Hour: boolean): string {
  if (use24Hour) return `${hour}:00`;
  const shown = hour % 12 === 0 ? 12 : hour % 12;
  return `${shown}${hour < 12 ? 'am' : 'pm'}`;
}

/** The window's hours, its start and end included. */
export function windowHours(view: TimelineView): number[] {
  const first = startHourOf(view);
  return Array.from({ length: WINDOW_HOURS + 1 }, (_, i) => (first + i) % 24);
}

export const QUARTER = QUARTER_MS;
