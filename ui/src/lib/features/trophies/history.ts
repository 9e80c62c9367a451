// The History tab's figures: days and months of the calendar, the 14-day series, the sessions
// list and the statistics charts, as plain functions of the loaded records and now. Records whose
// instants do not parse are left out of every figure.
import type {
  DailyMetricsRecord,
  DayOfWeekProductivityRecord as DayRow,
  HourlyProductivityRecord as HourRow,
} from '$lib/features/insights/commands';
import type { MoodEntryRecord } from '$lib/features/journal/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { instant } from '$lib/features/badges/metrics';
import { count, isFiniteNumber, mean, oneDecimal } from '$lib/util/number';
import { formatHour, todayLocalDate } from '$lib/util/time';

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;


/** "45m", "2h", "1h 30m". */
export function formatDuration(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  if (m < 60) return `${m}m`;
  const rest = m % 60;
  return `${Math.floor(m / 60)}h${rest ? ` ${rest}m` : ''}`;
}

/** A session's length: "<1m" below one minute, else the duration. */
export function sessionDurationText(minutes: number): string {
  return minutes < 1 ? '<1m' : formatDuration(minutes);
}

export const MONTH_NAMES = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

export interface Month {
  year: number;
  /** 0 to 11. */
  month: number;
}

/** The month and date of a `date` parameter: exactly YYYY-MM-DD naming a real day, else null. */
export function parseDateParam(text: string | null): (Month & { date: string }) | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]) - 1, Number(match[3])];
  const at = new Date(year, month, day);
  if (at.getFullYear() !== year || at.getMonth() !== month || at.getDate() !== day) return null;
  return { year, month, date: todayLocalDate(at) };
}

export function shiftMonth({ year, month }: Month, by: number): Month {
  const at = new Date(year, month + by, 1);
  return { year: at.getFullYear(), month: at.getMonth() };
}

/** The local date of an instant's text, or null. */
export function localDateOf(text: unknown): string | null {
  const at = instant(text);
  return at ? todayLocalDate(at) : null;
}

/** The first and last dates of a month, "YYYY-MM-DD". */
export function monthRange(month: Month): { startDate: string; endDate: string } {
  return {
    startDate: todayLocalDate(new Date(month.year, month.month, 1)),
    endDate: todayLocalDate(new Date(month.year, month.month + 1, 0)),
  };
}

/** Tasks and subtasks by the local date of their planned start. */
export function tasksByDate(tasks: readonly TaskRecord[]): Map<string, TaskRecord[]> {
  const byDate = new Map<string, TaskRecord[]>();
  for (const task of tasks) {
    const date = localDateOf(task.scheduledStart);
    if (!date) continue;
    const list = byDate.get(date) ?? [];
    list.push(task);
    byDate.set(date, list);
  }
  return byDate;
}

export interface DayCell {
  day: number;
  date: string;
}

/** Six weeks from Sunday: the month's days in their weekday columns, null around them. */
export function monthCells({ year, month }: Month): (DayCell | null)[] {
  const lead = new Date(year, month, 1).getDay();
  const days = new Date(year, month + 1, 0).getDate();
  return Array.from({ length: 42 }, (_, i) => {
    const day = i - lead + 1;
    return day >= 1 && day <= days ? { day, date: todayLocalDate(new Date(year, month, day)) } : null;
  });
}

export function daysWithTasks(byDate: Map<string, TaskRecord[]>, shown: Month): number {
  return monthCells(shown).filter((c) => c && (byDate.get(c.date)?.length ?? 0) > 0).length;
}

export interface DayFigures {
  completed: number;
  plannedMinutes: number;
  /** The experience the day's tasks stand for, done or not. */
  xpEstimate: number;
}

const XP_PER_TASK = 50;
const XP_PER_ESTIMATED_MINUTE = 10;

export function dayFigures(tasks: readonly TaskRecord[]): DayFigures {
  const plannedMinutes = tasks.reduce((sum, t) => sum + count(t.estimatedMinutes), 0);
  return {
    completed: tasks.filter((t) => t.status === 'done').length,
    plannedMinutes,
    xpEstimate: tasks.length * XP_PER_TASK + plannedMinutes * XP_PER_ESTIMATED_MINUTE,
  };
}

/** The local dates of the `n` days ending with today, oldest first. */
export function lastDates(now: Date, n: number): string[] {
  return Array.from({ length: n }, (_, i) =>
    todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - (n - 1 - i))),
  );
}

function metricsByDate(metrics: readonly DailyMetricsRecord[]): Map<string, DailyMetricsRecord> {
  return new Map(metrics.map((m) => [m.date, m]));
}

/** Focus minutes of each of the 14 days ending today. */
export function focusSeries(metrics: readonly DailyMetricsRecord[], now: Date): number[] {
  const byDate = metricsByDate(metrics);
  return lastDates(now, 14).map((d) => count(byDate.get(d)?.focusMinutes));
}

/** The line's points in a 100 × 30 box. */
export function linePoints(series: readonly number[]): { x: number; y: number }[] {
  const scale = Math.max(1, ...series);
  const last = series.length - 1;
  return series.map((value, i) => ({ x: last > 0 ? (i / last) * 100 : 50, y: 30 - (value / scale) * 28 }));
}

// The sessions list.

export type SessionRange = 'week' | 'month' | 'all';
export const RANGE_DAYS: Record<Exclude<SessionRange, 'all'>, number> = { week: 7, month: 30 };

export function sessionMinutes(s: FocusSessionRecord): number {
  const start = instant(s.startedAt);
  const end = instant(s.endedAt);
  if (!start || !end) return 0;
  const ms = end.getTime() - start.getTime() - count(s.pausedDurationSeconds) * 1000;
  return Math.max(0, Math.floor(ms / MINUTE_MS));
}

/** Ended sessions begun within the range back from now, newest first. */
export function sessionsInRange(
  sessions: readonly FocusSessionRecord[],
  range: SessionRange,
  now: Date,
): FocusSessionRecord[] {
  return sessionsSince(sessions, rangeSince(range, now));
}

/** Ended sessions begun at or after `since` (all without it), newest first, ties as listed. */
export function sessionsSince(sessions: readonly FocusSessionRecord[], since: string | undefined): FocusSessionRecord[] {
  const from = since === undefined ? -Infinity : (instant(since)?.getTime() ?? -Infinity);
  return sessions
    .map((s) => ({ s, start: instant(s.startedAt), end: instant(s.endedAt) }))
    .filter((x) => x.start && x.end && x.start.getTime() >= from)
    .sort((a, b) => b.start!.getTime() - a.start!.getTime())
    .map((x) => x.s);
}

export function sessionsSummary(sessions: readonly FocusSessionRecord[]): string {
  return summaryText(sessions.length, sessions.reduce((sum, s) => sum + sessionMinutes(s), 0));
}

/** "3 sessions · 1h 35m total", from the count and the total minutes. */
export function summaryText(n: number, minutes: number): string {
  return `${n} session${n === 1 ? '' : 's'} · ${sessionDurationText(minutes)} total`;
}

/** Where a range's window starts: now less its days, none for all. */
export function rangeSince(range: SessionRange, now: Date): string | undefined {
  return range === 'all' ? undefined : new Date(now.getTime() - RANGE_DAYS[range] * DAY_MS).toISOString();
}

export function sessionTitle(s: FocusSessionRecord, titles: ReadonlyMap<string, string>): string {
  if (s.taskTitle) return s.taskTitle;
  if (!s.taskId) return 'Free-form session';
  return titles.get(s.taskId) || 'Untitled session';
}

/** The groups as one list of rows: each group's heading, then its sessions. */
export type SessionListRow =
  | { kind: 'heading'; key: string; heading: string; first: boolean }
  | { kind: 'session'; key: string; session: FocusSessionRecord };

export function sessionRows(groups: readonly SessionGroup[]): SessionListRow[] {
  const rows: SessionListRow[] = [];
  groups.forEach((g, i) => {
    rows.push({ kind: 'heading', key: `day:${g.date}`, heading: g.heading, first: i === 0 });
    for (const s of g.sessions) rows.push({ kind: 'session', key: `session:${s.id}`, session: s });
  });
  return rows;
}

export interface SessionGroup {
  date: string;
  heading: string;
  sessions: FocusSessionRecord[];
}

/** Groups by the local date of the start, keeping the order given. */
export function groupSessions(
  sessions: readonly FocusSessionRecord[],
  now: Date,
  locale?: string,
): SessionGroup[] {
  const today = todayLocalDate(now);
  const yesterday = todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const groups: SessionGroup[] = [];
  const byDate = new Map<string, SessionGroup>();
  for (const s of sessions) {
    const start = instant(s.startedAt);
    if (!start) continue;
    const date = todayLocalDate(start);
    let group = byDate.get(date);
    if (!group) {
      const heading =
        date === today
          ? 'Today'
          : date === yesterday
            ? 'Yesterday'
            : start.toLocaleDateString(locale, {
                weekday: 'short',
                month: 'short',
                day: 'numeric',
                ...(start.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}),
              });
      group = { date, heading, sessions: [] };
      groups.push(group);
      byDate.set(date, group);
    }
    group.sessions.push(s);
  }
  return groups;
}

// The statistics charts.

type ProductivityRow = Pick<
  HourRow,
  'focusMinutes' | 'productiveMinutes' | 'restorativeMinutes' | 'tasksCompleted' | 'sampleCount'
>;

export interface Bar {
  label: string;
  tooltip: string;
  /** Heights in percent of the chart. */
  productive: number;
  restorative: number;
  focus: number;
  tasks: number;
}

interface Averaged {
  label: string;
  name: string;
  classified: boolean;
  productive: number;
  restorative: number;
  focus: number;
  tasks: number;
}

function average(row: ProductivityRow, label: string, name: string, cap: number): Averaged {
  const a = Math.max(1, count(row.sampleCount));
  const per = (v: unknown) => Math.min(cap, count(v) / a);
  const productive = per(row.productiveMinutes);
  const restorative = per(row.restorativeMinutes);
  return {
    label,
    name,
    classified: productive > 0 || restorative > 0,
    productive,
    restorative,
    focus: per(row.focusMinutes),
    tasks: oneDecimal(count(row.tasksCompleted) / a),
  };
}

const minutesText = (r: Averaged): string =>
  r.classified
    ? `~${Math.round(r.productive)}min productive, ~${Math.round(r.restorative)}min restorative`
    : `~${Math.round(r.focus)}min focus`;

/** Percent of `scale`, a non-zero value drawn at least `floor` high. */
export function barHeight(value: number, scale: number, floor: number): number {
  if (value <= 0) return 0;
  return Math.max(floor, Math.min(100, (value / scale) * 100));
}

const MIN_BAR = 6;
const MIN_TREND_BAR = 4;

function bars(rows: Averaged[], tooltip: (r: Averaged) => string): Bar[] {
  const valueOf = (r: Averaged) => (r.classified ? r.productive + r.restorative : r.focus);
  const scale = Math.max(1, ...rows.map(valueOf));
  const taskScale = Math.max(1, ...rows.map((r) => r.tasks));
  return rows.map((r) => ({
    label: r.label,
    tooltip: tooltip(r),
    productive: r.classified ? barHeight(r.productive, scale, MIN_BAR) : 0,
    restorative: r.classified ? barHeight(r.restorative, scale, MIN_BAR) : 0,
    focus: r.classified ? 0 : barHeight(r.focus, scale, MIN_BAR),
    tasks: barHeight(r.tasks, taskScale, MIN_BAR),
  }));
}

/** "12a", "1a" … "11a", "12p", "1p" … "11p"; "0:00" … "23:00" in the 24-hour form. */
export function hourLabel(hour: number, use24Hour = false): string {
  return formatHour(hour, use24Hour, 'axis');
}

const FIRST_HOUR = 6;
const LAST_HOUR = 22;
const HOUR_CAP = 60;
const DAY_CAP = 480;

/** The first row with the largest value; null when none is above 0. */
function best<T>(rows: readonly T[], value: (r: T) => number): T | null {
  let top: T | null = null;
  for (const r of rows) if (value(r) > 0 && (top === null || value(r) > value(top))) top = r;
  return top;
}

export interface ChartPanel {
  bars: Bar[];
  hasData: boolean;
  /** "Peak Productive" or "Most Productive". */
  peak: string;
  mostTasks: string;
}

const hasActivity = (r: ProductivityRow) => count(r.focusMinutes) > 0 || count(r.tasksCompleted) > 0;

export function hourChart(hourly: readonly HourRow[], use24Hour = false): ChartPanel {
  const rows = hourly
    .filter((r) => r.hour >= FIRST_HOUR && r.hour <= LAST_HOUR)
    .sort((a, b) => a.hour - b.hour)
    .map((r) => average(r, hourLabel(r.hour, use24Hour), hourLabel(r.hour, use24Hour), HOUR_CAP));
  return {
    bars: bars(rows, (r) => `${r.label}: ${minutesText(r)} avg/day, ~${r.tasks} tasks`),
    hasData: hourly.some(hasActivity),
    peak: best(rows, (r) => r.productive)?.label ?? '-',
    mostTasks: best(rows, (r) => r.tasks)?.label ?? '-',
  };
}

export function dayChart(days: readonly DayRow[]): ChartPanel {
  const rows = [...days]
    .sort((a, b) => a.day - b.day)
    .map((r) => average(r, String(r.dayName ?? '').slice(0, 3), String(r.dayName ?? ''), DAY_CAP));
  return {
    bars: bars(rows, (r) => `${r.name}: ${minutesText(r)} avg, ~${r.tasks} tasks`),
    hasData: days.some(hasActivity),
    peak: best(rows, (r) => r.productive)?.name ?? '-',
    mostTasks: best(rows, (r) => r.tasks)?.name ?? '-',
  };
}

/** "45min", "2h", "1h 30m". */
function trendDuration(minutes: number): string {
  if (minutes < 60) return `${minutes}min`;
  const rest = minutes % 60;
  return `${Math.floor(minutes / 60)}h${rest ? ` ${rest}m` : ''}`;
}

export interface TrendDay {
  label: string;
  tooltip: string;
  focus: number;
  mood: { height: number; tooltip: string } | null;
  energy: { height: number; tooltip: string } | null;
}

export function trends(metrics: readonly DailyMetricsRecord[], now: Date): TrendDay[] {
  const byDate = metricsByDate(metrics);
  const days = lastDates(now, 14).map((date) => ({ date, m: byDate.get(date) }));
  const scale = Math.max(1, ...days.map((d) => count(d.m?.focusMinutes)));
  return days.map(({ date, m }) => {
    const [, month, day] = date.split('-').map(Number);
    const label = `${month}/${day}`;
    const minutes = Math.round(count(m?.focusMinutes));
    const dot = (v: unknown, name: string) =>
      isFiniteNumber(v) ? { height: Math.min(100, (v / 10) * 100), tooltip: `${label}: ${name} ${v}` } : null;
    return {
      label,
      tooltip: `${label}: ${trendDuration(minutes)} focus, ${count(m?.tasksCompleted)} tasks`,
      focus: barHeight(minutes, scale, MIN_TREND_BAR),
      mood: dot(m?.avgMood, 'Mood'),
      energy: dot(m?.avgEnergy, 'Energy'),
    };
  });
}

export interface WeekSummary {
  focusHours: string;
  tasks: number;
  avgMood: string;
  avgEnergy: string;
}

function meanText(values: number[]): string {
  return values.length === 0 ? '-' : oneDecimal(mean(values)).toString();
}

export function weekSummary(metrics: readonly DailyMetricsRecord[], now: Date): WeekSummary {
  const byDate = metricsByDate(metrics);
  const rows = lastDates(now, 7)
    .map((d) => byDate.get(d))
    .filter((m): m is DailyMetricsRecord => !!m);
  const minutes = rows.reduce((sum, m) => sum + count(m.focusMinutes), 0);
  return {
    // Under an hour in minutes: a first short session is not "0h".
    focusHours: minutes < 60 ? `${minutes}m` : `${oneDecimal(minutes / 60)}h`,
    tasks: rows.reduce((sum, m) => sum + count(m.tasksCompleted), 0),
    avgMood: meanText(rows.map((m) => m.avgMood).filter(isFiniteNumber)),
    avgEnergy: meanText(rows.map((m) => m.avgEnergy).filter(isFiniteNumber)),
  };
}

// The mood and energy summary.

export type DayPart = 'morning' | 'afternoon' | 'evening';

export const DAY_PART_NAMES: Record<DayPart, string> = {
  morning: 'Morning (6am-12pm)',
  afternoon: 'Afternoon (12pm-5pm)',
  evening: 'Evening (5pm-11pm)',
};

function dayPartOf(hour: number): DayPart | null {
  if (hour >= 6 && hour <= 11) return 'morning';
  if (hour >= 12 && hour <= 16) return 'afternoon';
  if (hour >= 17 && hour <= 22) return 'evening';
  return null;
}

/** Each part of the day's energy; a part without energy scores falls back to its moods, then 0. */
export function energyPatterns(entries: readonly MoodEntryRecord[]): { values: Record<DayPart, number>; peak: DayPart } {
  const groups: Record<DayPart, MoodEntryRecord[]> = { morning: [], afternoon: [], evening: [] };
  for (const e of entries) {
    const at = instant(e.recordedAt);
    const part = at ? dayPartOf(at.getHours()) : null;
    if (part) groups[part].push(e);
  }
  const values = {} as Record<DayPart, number>;
  for (const part of Object.keys(groups) as DayPart[]) {
    const energy = groups[part].map((e) => e.energyScore).filter(isFiniteNumber);
    const mood = groups[part].map((e) => e.moodScore).filter(isFiniteNumber);
    values[part] = energy.length > 0 ? mean(energy) : mean(mood);
  }
  const order: DayPart[] = ['morning', 'afternoon', 'evening'];
  const peak = order.reduce((top, part) => (values[part] > values[top] ? part : top), order[0]);
  return { values, peak };
}

export type MoodTrend = 'Stable' | 'Improving' | 'Declining';

/** Newer half (the first floor(n / 2), newest first) against the older; a missing mood counts 0. */
export function moodTrend(entries: readonly MoodEntryRecord[]): MoodTrend {
  const moods = entries.map((e) => count(e.moodScore));
  const half = Math.floor(moods.length / 2);
  const diff = mean(moods.slice(0, half)) - mean(moods.slice(half));
  if (Math.abs(diff) < 0.5) return 'Stable';
  return diff > 0 ? 'Improving' : 'Declining';
}

export const MOOD_TREND_NOTES: Record<MoodTrend, string> = {
  Stable: 'Your mood has been consistent',
  Improving: 'Your mood is trending upward',
  Declining: 'Consider what might be affecting you',
};
