// The timeline's arithmetic: the twelve-hour window, where an instant sits on the track, which
// time a pointer position means, where a dropped block may go, how an overrunning session
// pushes the blocks after it, and the few drawing rules that depend only on numbers.
import { todayLocalDate } from '$lib/util/time';
import type { DisplayBlock, Segment } from './blocks';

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

/**
 * The instant under x on a track of `width` px, snapped to the quarter hour. The track is twelve
 * hours of real time, as the bars are placed: on the night the clocks change, the wall hour there
 * is not the window's start hour plus the share of twelve.
 */
export function instantAtX(x: number, width: number, start: Date): Date {
  const hours = width > 0 ? (x / width) * WINDOW_HOURS : 0;
  return new Date(start.getTime() + (Math.round(hours * 4) / 4) * HOUR_MS);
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

/**
 * The wall hours of the window's thirteen hour marks, its start and end included: the hour each
 * mark's instant shows, so on the night the clocks change an hour is missing or comes twice.
 */
export function windowHours(start: Date): number[] {
  return Array.from({ length: WINDOW_HOURS + 1 }, (_, i) => new Date(start.getTime() + i * HOUR_MS).getHours());
}

/** The mark of the hour now lies in, or -1 outside the window. */
export function currentHourMark(now: number, start: number): number {
  const mark = Math.floor((now - start) / HOUR_MS);
  return mark >= 0 && mark < WINDOW_HOURS ? mark : -1;
}

/** Every how many marks an hour is labelled on a row `width` px wide, so no two labels touch. */
export function labelStride(width: number): number {
  if (width > 0 && width < 240) return 3;
  if (width > 0 && width < 480) return 2;
  return 1;
}

/**
 * Whether a block lies on the track. In the day view it must also touch today's date: the view
 * is today's daytime, not any twelve hours from 06:00.
 */
export function onTrack(span: Interval, view: TimelineView, window: Interval, today: string): boolean {
  const isToday = (at: number) => todayLocalDate(new Date(at)) === today;
  if (view === 'day' && !isToday(span.start) && !isToday(span.end)) return false;
  return span.start < window.end && span.end > window.start;
}

/** A stretch of the track or of a bar, in % of what holds it. */
export interface Zone {
  left: number;
  width: number;
}

/** A stretch of time as a share (in %) of a bar drawn at `bar` on a window from `start`. */
export function zoneIn(bar: Zone, from: number, to: number, start: number): Zone | null {
  if (bar.width <= 0) return null;
  const clamp = (pct: number) => Math.max(0, Math.min(100, pct));
  const l = clamp(((positionPct(from, start) - bar.left) / bar.width) * 100);
  const r = clamp(((positionPct(to, start) - bar.left) / bar.width) * 100);
  return r > l ? { left: l, width: r - l } : null;
}

/** The running session as its bar needs it: now, its paused time, its pauses (open: no end). */
export interface SessionTime {
  now: number;
  pausedMs: number;
  pauses: readonly { start: number; end: number | null }[];
}

export interface BarSpan {
  /** The drawn start and end instants. */
  start: number;
  end: number;
  /** On the track, in %. */
  left: number;
  width: number;
  minutes: number;
  pauses: Zone[];
  overrun: Zone | null;
}

/**
 * Where a block's bar is drawn: from its start moved by `shift` (an overrun push). The active
 * block's runs on by the session's pauses and at least to now, what lies past its planned end
 * and pauses being overrun; any other ends at its end moved by the same shift.
 */
export function barSpan(
  planned: Interval,
  shift: number,
  active: boolean,
  windowStartMs: number,
  session: SessionTime,
): BarSpan {
  const start = planned.start + shift;
  const plannedEnd = planned.end + shift;
  const end = active ? Math.max(plannedEnd + session.pausedMs, session.now) : plannedEnd;
  const left = positionPct(start, windowStartMs);
  const width = Math.max(0, positionPct(end, windowStartMs) - left);
  const bar = { left, width };
  const pauses = active
    ? session.pauses
        .map((p) => zoneIn(bar, p.start, p.end ?? session.now, windowStartMs))
        .filter((z): z is Zone => z !== null)
    : [];
  const overrunFrom = plannedEnd + session.pausedMs;
  const overrun = active && session.now > overrunFrom ? zoneIn(bar, overrunFrom, end, windowStartMs) : null;
  return { start, end, left, width, minutes: (end - start) / MINUTE_MS, pauses, overrun };
}

export interface SegmentPart {
  segment: Segment;
  /** In % of the bar. */
  width: number;
  /** In % of the segment. */
  pause: Zone | null;
}

/** The segments as shares of the bar; a done block's pause sits in the segment it began in. */
export function segmentParts(b: DisplayBlock): SegmentPart[] {
  const segments = b.segments ?? [];
  const total = segments.reduce((sum, s) => sum + Math.max(0, s.durationMinutes), 0);
  if (total <= 0) return segments.map((segment) => ({ segment, width: 100 / segments.length, pause: null }));
  const pauseAt = b.pauseRelativeStart ?? 1 - b.pauseFraction;
  let from = 0;
  let placed = false;
  return segments.map((segment) => {
    const share = Math.max(0, segment.durationMinutes) / total;
    let pause: Zone | null = null;
    if (b.completed && b.pauseFraction > 0 && !placed && pauseAt < from + share) {
      placed = true;
      const left = share > 0 ? ((Math.max(pauseAt, from) - from) / share) * 100 : 0;
      pause = { left, width: Math.min(100 - left, (b.pauseFraction / share) * 100) };
    }
    from += share;
    return { segment, width: share * 100, pause };
  });
}

/** A done block's recorded pause and overtime, in % of its bar. */
export function doneZones(b: DisplayBlock): { pause: Zone | null; overtime: Zone | null } {
  const pauseLeft = (b.pauseRelativeStart ?? 1 - b.pauseFraction) * 100;
  return {
    pause: b.pauseFraction > 0 ? { left: pauseLeft, width: b.pauseFraction * 100 } : null,
    overtime:
      b.overtimeFraction > 0 ? { left: (1 - b.overtimeFraction) * 100, width: b.overtimeFraction * 100 } : null,
  };
}

export const QUARTER = QUARTER_MS;
