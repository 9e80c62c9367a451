// What the task pages compute from the store's lists: the day plan's buckets and row texts, the
// week's day cards and the all-tasks filter.
import type { TaskRecord } from '$lib/features/tasks/commands';
import { startOf } from '$lib/features/tasks/store';
import { TASK_CATEGORIES } from './categories';
import { formatTime, formatTimeShort, shortDateLabel, todayLocalDate } from '$lib/util/time';

export type Tint = 'mint' | 'peach' | 'lilac' | 'pink' | 'butter';

const TINTS: Record<string, Tint> = {
  work: 'mint', cooking: 'mint', rest: 'mint', discovery: 'mint', growth: 'mint', cactus: 'mint',
  exercise: 'peach', errands: 'peach',
  creative: 'lilac', learning: 'lilac', research: 'lilac', medication: 'lilac',
  social: 'pink', selfcare: 'pink', health: 'pink',
  chores: 'butter', journal: 'butter', finance: 'butter',
};

/** The chip colour of a category; mint without one. */
export function categoryTint(category: string | null | undefined): Tint {
  return (category && TINTS[category]) || 'mint';
}

export type BucketKey = 'morning' | 'afternoon' | 'evening' | 'anytime';

export interface Bucket {
  key: BucketKey;
  heading: string;
  window: string;
  tasks: TaskRecord[];
}

const BUCKETS: readonly Omit<Bucket, 'tasks'>[] = [
  { key: 'morning', heading: 'Morning', window: 'before 12' },
  { key: 'afternoon', heading: 'Afternoon', window: '12 to 5' },
  { key: 'evening', heading: 'Evening', window: 'after 5' },
  { key: 'anytime', heading: 'Anytime', window: 'no time set' },
];

export function bucketOf(task: TaskRecord): BucketKey {
  return bucketAt(startOf(task));
}

function bucketAt(start: Date | null): BucketKey {
  if (start === null) return 'anytime';
  const hour = start.getHours();
  if (hour < 12) return 'morning';
  return hour < 17 ? 'afternoon' : 'evening';
}

/** Equal tasks by id: every device lists the same tasks in the same order. */
export function byId(a: TaskRecord, b: TaskRecord): number {
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** The four buckets in page order, each earliest first; empty ones included. */
export function bucketsOf(tasks: readonly TaskRecord[]): Bucket[] {
  // Each start is read once: a day of many overdue rows would parse them at every comparison.
  const placed = new Map<BucketKey, { task: TaskRecord; at: number }[]>(BUCKETS.map((b) => [b.key, []]));
  for (const task of tasks) {
    const start = startOf(task);
    placed.get(bucketAt(start))!.push({ task, at: start?.getTime() ?? 0 });
  }
  return BUCKETS.map((b) => ({
    ...b,
    tasks: placed
      .get(b.key)!
      .sort((x, y) => x.at - y.at || byId(x.task, y.task))
      .map((entry) => entry.task),
  }));
}

const DEFAULT_MINUTES = 30;
const TINY_MINUTES = 10;

const estimateOf = (task: TaskRecord): number | null =>
  typeof task.estimatedMinutes === 'number' && task.estimatedMinutes > 0 ? task.estimatedMinutes : null;

/** "30 MIN" without an estimate, "45 MIN", "1 HR", "2 HR", "1 HR 30 MIN". */
export function estimateText(minutes: number | null | undefined): string {
  const m = typeof minutes === 'number' && minutes > 0 ? minutes : DEFAULT_MINUTES;
  if (m < 60) return `${m} MIN`;
  const hours = Math.floor(m / 60);
  const rest = m % 60;
  return rest === 0 ? `${hours} HR` : `${hours} HR ${rest} MIN`;
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

/**
 * The row's status: done with its time, the running task's time left (none or negative: at or
 * past its target), "TINY" or the estimate.
 */
export function rowStatus(task: TaskRecord, remainingSeconds: number | null, use24Hour = false): string {
  if (task.status === 'done') {
    const at = task.completedAt ? new Date(task.completedAt) : null;
    return at && !Number.isNaN(at.getTime()) ? `DONE ${formatTime(at, use24Hour)}` : 'DONE';
  }
  if (remainingSeconds !== null) {
    // Past its target the session counts on, as the panel shows it.
    const over = remainingSeconds <= 0;
    const left = Math.floor(Math.abs(remainingSeconds));
    // From an hour on, hours as the panel writes them: "1:19:58", not "79:58".
    const clock =
      left >= 3600
        ? `${Math.floor(left / 3600)}:${pad2(Math.floor((left % 3600) / 60))}:${pad2(left % 60)}`
        : `${pad2(Math.floor(left / 60))}:${pad2(left % 60)}`;
    return over ? `+${clock} OVER` : `${clock} LEFT`;
  }
  const estimate = estimateOf(task);
  return estimate !== null && estimate <= TINY_MINUTES ? 'TINY' : estimateText(estimate);
}

/** The change a row's check box makes: done with the minutes spent, or back where it came from. */
export function tickPatch(task: TaskRecord): { status: string; actualMinutes?: number } {
  if (task.status === 'done') return { status: startOf(task) ? 'scheduled' : 'inbox' };
  const actual = typeof task.actualMinutes === 'number' && task.actualMinutes > 0 ? task.actualMinutes : null;
  return { status: 'done', actualMinutes: actual ?? estimateOf(task) ?? DEFAULT_MINUTES };
}

export interface WeekDay {
  key: string;
  label: string;
}

/** The seven calendar days after today's; the first is "Tomorrow". */
export function weekDays(now: Date): WeekDay[] {
  return Array.from({ length: 7 }, (_, i) => {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i + 1);
    return { key: todayLocalDate(day), label: i === 0 ? 'Tomorrow' : shortDateLabel(day) };
  });
}

export type StatusFilter = 'all' | 'inbox' | 'scheduled' | 'done';

export const STATUS_FILTERS: readonly { key: StatusFilter; label: string }[] = [
  { key: 'all', label: 'All' },
  { key: 'inbox', label: 'Inbox' },
  { key: 'scheduled', label: 'Scheduled' },
  { key: 'done', label: 'Done' },
];

/**
 * The category chips of the all-tasks page: the categories its tasks have, in the categories'
 * own order (a key this build does not know, as from a newer device, after them).
 */
export function filterCategoriesOf(tasks: readonly TaskRecord[]): string[] {
  const present = new Set<string>();
  for (const task of tasks) if (!task.parentId && task.category) present.add(task.category);
  return orderCategories(present);
}

/** Category keys in the categories' own order, unknown keys after them by name. */
export function orderCategories(keys: Iterable<string>): string[] {
  const present = new Set<string>();
  for (const key of keys) if (key) present.add(key);
  const rank = (key: string): number => {
    const i = (TASK_CATEGORIES as readonly string[]).indexOf(key);
    return i < 0 ? TASK_CATEGORIES.length : i;
  };
  return [...present].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

function matchesStatus(task: TaskRecord, filter: StatusFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'scheduled') return task.status === 'scheduled' || task.status === 'in_progress';
  return task.status === filter;
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value.toLowerCase() : '');

/** Whether a lower-cased, trimmed search text is found in the task's title or description. */
export function matchesSearch(task: TaskRecord, needle: string): boolean {
  return !needle || textOf(task.title).includes(needle) || textOf(task.description).includes(needle);
}

/**
 * Whether the database cannot do the search itself: it folds the case of ASCII letters only, so
 * a search text with other characters is matched by the page.
 */
export const searchedByPage = (needle: string | undefined): boolean => !!needle && /[^\x00-\x7f]/.test(needle);

/** The top-level tasks the filters let through: not done first, then by start, position and id. */
export function filterAllTasks(
  tasks: readonly TaskRecord[],
  status: StatusFilter,
  category: string | null,
  search: string,
): TaskRecord[] {
  const needle = search.trim().toLowerCase();
  const startMs = (t: TaskRecord): number => startOf(t)?.getTime() ?? Number.POSITIVE_INFINITY;
  return tasks
    .filter((t) => !t.parentId)
    .filter((t) => matchesStatus(t, status))
    .filter((t) => category === null || t.category === category)
    .filter((t) => matchesSearch(t, needle))
    .sort((a, b) => {
      const done = Number(a.status === 'done') - Number(b.status === 'done');
      if (done !== 0) return done;
      const sa = startMs(a);
      const sb = startMs(b);
      if (sa !== sb) return sa < sb ? -1 : 1;
      return (a.position ?? 0) - (b.position ?? 0) || byId(a, b);
    });
}

/** What the all-tasks page asks the database for: the chips as chosen and the trimmed, lower-cased search. */
export function allTasksQuery(
  status: StatusFilter,
  category: string | null,
  search: string,
): { status: StatusFilter; category?: string; search?: string } {
  const needle = search.trim().toLowerCase();
  return { status, ...(category !== null ? { category } : {}), ...(needle ? { search: needle } : {}) };
}

export const shownCountText = (n: number): string => (n === 1 ? '1 task shown' : `${n} tasks shown`);

/** A row's start: "HH:MM" in 24-hour format, else "9 AM" or "9:30 PM"; "--:--" without start. */
export function rowTime(task: TaskRecord, use24Hour: boolean): string {
  const start = startOf(task);
  return start === null ? '--:--' : formatTimeShort(start, use24Hour);
}
