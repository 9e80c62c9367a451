// The window's copy of every task and subtask, changed only through the task commands, and the
// lists the pages read from it. Every successful change tells both windows "tasks-changed".
import { derived, get, readable, writable, type Readable } from 'svelte/store';
import {
  createSubtasksBatch,
  createTask,
  deleteTask,
  getFilteredTasks,
  getSubtasks,
  getTaskPage,
  getTaskWithSubtasks,
  reorderSubtasks,
  updateTask,
  type CreateTaskRequest,
  type TaskFilter,
  type TaskRecord,
  type TaskWithSubtasks,
  type UpdateTaskRequest,
} from '$lib/features/tasks/commands';
import { broadcastToWindows } from '$lib/ipc/events';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import {
  isBeforeLogicalToday,
  isInNextLogicalDays,
  logicalDate,
  logicalDayStart,
  todayLocalDate,
} from '$lib/util/time';

export const PARKING_LOT_TAG = '__parking_lot__';
export const TASKS_CHANGED = 'tasks-changed';
const UPCOMING_DAYS = 7;

/** A reply the list can hold: an object with an id. Anything else is a failed call. */
function isTask(value: unknown): value is TaskRecord {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    typeof (value as { id?: unknown }).id === 'string'
  );
}

function taskOf(value: unknown): TaskRecord {
  if (!isTask(value)) throw new Error('the reply is not a task');
  return value;
}

function tasksOf(value: unknown): TaskRecord[] {
  if (!Array.isArray(value)) throw new Error('the reply is not a list of tasks');
  return value.filter(isTask);
}

/** The planned start, or null when there is none or it does not read as an instant. */
export function startOf(task: TaskRecord): Date | null {
  if (typeof task.scheduledStart !== 'string' || task.scheduledStart === '') return null;
  const start = new Date(task.scheduledStart);
  return Number.isNaN(start.getTime()) ? null : start;
}

const isTopLevel = (task: TaskRecord): boolean => !task.parentId;

/** Whether a task belongs in the today list at `now` (days start at 04:00). */
export function isTodayTask(task: TaskRecord, now: Date): boolean {
  if (!isTopLevel(task)) return false;
  const start = startOf(task);
  switch (task.status) {
    case 'scheduled':
      return start === null || isBeforeLogicalToday(start, now) || logicalDate(start) === logicalDate(now);
    case 'in_progress':
      return start !== null;
    case 'done':
      return start !== null && logicalDate(start) === logicalDate(now);
    default:
      return false;
  }
}

/** Whether a task belongs in the upcoming list: planned for one of the next 7 days. */
export function isUpcomingTask(task: TaskRecord, now: Date): boolean {
  if (!isTopLevel(task) || task.status !== 'scheduled') return false;
  const start = startOf(task);
  return start !== null && isInNextLogicalDays(start, now, UPCOMING_DAYS);
}

/** Tasks by the local calendar date of their start, each group earliest first (equal starts by id). */
export function groupByStartDate(tasks: TaskRecord[]): Record<string, TaskRecord[]> {
  const dated = tasks
    .map((task) => ({ task, start: startOf(task) }))
    .filter((entry): entry is { task: TaskRecord; start: Date } => entry.start !== null)
    .sort((a, b) => a.start.getTime() - b.start.getTime() || (a.task.id < b.task.id ? -1 : a.task.id > b.task.id ? 1 : 0));
  const groups: Record<string, TaskRecord[]> = {};
  for (const { task, start } of dated) (groups[todayLocalDate(start)] ??= []).push(task);
  return groups;
}

const DAY_MS = 24 * 60 * 60 * 1000;

/**
 * The UTC date from which the store loads done tasks: a day before the start of the logical
 * today, so every list of today and the coming days finds its done tasks in any zone.
 */
export function activeSinceDate(now: Date): string {
  return new Date(logicalDayStart(now.getTime()) - DAY_MS).toISOString().slice(0, 10);
}

/** Tasks' subtasks by parent id, each list by position, then creation, then id. */
export function subtasksByParent(tasks: readonly TaskRecord[]): Map<string, TaskRecord[]> {
  const byParent = new Map<string, TaskRecord[]>();
  for (const task of tasks) {
    if (typeof task.parentId !== 'string' || task.parentId === '') continue;
    let list = byParent.get(task.parentId);
    if (!list) byParent.set(task.parentId, (list = []));
    list.push(task);
  }
  const created = (t: TaskRecord): string => (typeof t.createdAt === 'string' ? t.createdAt : '');
  for (const list of byParent.values()) {
    list.sort(
      (a, b) =>
        (a.position ?? 0) - (b.position ?? 0) ||
        (created(a) < created(b) ? -1 : created(a) > created(b) ? 1 : 0) ||
        (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    );
  }
  return byParent;
}

/**
 * The record with the patch applied, as the store shows it until the reply arrives. Like the
 * back end, it reads a null field as "unchanged".
 */
function merged(task: TaskRecord, patch: UpdateTaskRequest): TaskRecord {
  const { clearScheduledStart, clearEstimatedMinutes, clearCategory, ...fields } = patch;
  const next: TaskRecord = { ...task };
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) next[key] = value;
  }
  if (clearScheduledStart) delete next.scheduledStart;
  if (clearEstimatedMinutes) delete next.estimatedMinutes;
  if (clearCategory) delete next.category;
  return next;
}

/**
 * A list picked from a store that tells its readers only when its members or their order
 * change: a change elsewhere in the store (a capture into the inbox, say) leaves the day's list,
 * and every page part drawn from it, as they were.
 */
function listOf<S>(source: Readable<S>, pick: (value: S) => TaskRecord[]): Readable<TaskRecord[]> {
  return readable<TaskRecord[]>([], (set) => {
    let last: TaskRecord[] | null = null;
    return source.subscribe((value) => {
      const next = pick(value);
      if (last !== null && last.length === next.length && last.every((task, i) => task === next[i])) return;
      last = next;
      set(next);
    });
  });
}

/** Whether two values read from the back end hold the same data (records are shallow). */
function sameValue(a: unknown, b: unknown, depth = 0): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || depth > 4) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  return ka.every((k) => Object.hasOwn(rb, k) && sameValue(ra[k], rb[k], depth + 1));
}

/**
 * A fresh load keeps each held record that did not change, and the held list itself when
 * nothing did: the reload that follows every change (this window's own included) then redraws
 * only what it changed, however many tasks the day holds.
 */
function reconciled(held: readonly TaskRecord[], loaded: TaskRecord[]): TaskRecord[] | null {
  if (held.length === 0) return loaded;
  const heldById = new Map(held.map((task) => [task.id, task]));
  let unchanged = held.length === loaded.length;
  const out = loaded.map((task, i) => {
    const before = heldById.get(task.id);
    const kept = before !== undefined && sameValue(before, task) ? before : task;
    if (kept !== held[i]) unchanged = false;
    return kept;
  });
  return unchanged ? null : out;
}

export interface TaskStoreDeps {
  invoke?: Invoker;
  /** Sends "tasks-changed" to both windows; a window that cannot be reached is skipped. */
  broadcast?: (event: string, payload: unknown) => Promise<void>;
  clock?: () => Date;
}

export interface TaskStore extends Readable<TaskRecord[]> {
  /** Without a filter: what the pages of the day show (see `activeSinceDate`), not the history. */
  load(filter?: TaskFilter): Promise<void>;
  create(request: CreateTaskRequest): Promise<TaskRecord | null>;
  update(id: string, patch: UpdateTaskRequest): Promise<TaskRecord | null>;
  delete(id: string): Promise<boolean>;
  complete(id: string): Promise<TaskRecord | null>;
  completeSubtask(id: string): Promise<TaskRecord | null>;
  getWithSubtasks(id: string): Promise<TaskWithSubtasks | null>;
  addSubtasks(parentId: string, titles: string[]): Promise<TaskRecord[]>;
  addSubtaskWithTime(parentId: string, title: string, estimatedMinutes?: number): Promise<TaskRecord | null>;
  reorderSubtasks(parentId: string, subtaskIds: string[]): Promise<boolean>;
  getSubtasks(parentId: string): Promise<TaskRecord[]>;
  /** The today list. */
  scheduledTasks: Readable<TaskRecord[]>;
  inboxTasks: Readable<TaskRecord[]>;
  upcomingTasks: Readable<TaskRecord[]>;
  upcomingByDate: Readable<Record<string, TaskRecord[]>>;
  topLevel: Readable<TaskRecord[]>;
  parkingLot: Readable<TaskRecord[]>;
  subtasksByParent: Readable<Map<string, TaskRecord[]>>;
  /** Every top-level task of the account, counted by the database; null before the first load. */
  topLevelCount: Readable<number | null>;
}

export function createTaskStore(deps: TaskStoreDeps = {}): TaskStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const broadcast = deps.broadcast ?? broadcastToWindows;
  const clock = deps.clock ?? (() => new Date());
  const list = writable<TaskRecord[]>([]);
  const topLevelCount = writable<number | null>(null);
  const countBy = (change: number): void => topLevelCount.update((n) => (n === null ? n : Math.max(0, n + change)));

  // Not awaited: the change is done whether or not the other window hears of it.
  function announce(): void {
    void broadcast(TASKS_CHANGED, {}).catch(() => {});
  }

  const replace = (id: string, by: TaskRecord): void =>
    list.update((tasks) => tasks.map((task) => (task.id === id ? by : task)));

  async function load(filter?: TaskFilter): Promise<void> {
    const used = filter ?? { activeSince: activeSinceDate(clock()) };
    const listed = getFilteredTasks(used, invoke);
    // The count of every task comes from the database, not from the narrowed list.
    const count = getTaskPage({ limit: 1 }, invoke).then(
      (page) => (typeof page?.total === 'number' ? page.total : null),
      () => null,
    );
    try {
      const next = reconciled(get(list), tasksOf(await listed));
      if (next !== null) list.set(next);
    } catch (e) {
      console.error('[TaskStore] Failed to load tasks:', e);
    }
    const total = await count;
    if (total !== null) topLevelCount.set(total);
  }

  async function create(request: CreateTaskRequest): Promise<TaskRecord | null> {
    try {
      const task = taskOf(await createTask(request, invoke));
      list.update((tasks) => [task, ...tasks]);
      if (!task.parentId) countBy(1);
      announce();
      return task;
    } catch (e) {
      console.error('Failed to create task:', e);
      return null;
    }
  }

  async function update(id: string, patch: UpdateTaskRequest): Promise<TaskRecord | null> {
    const before = get(list).find((task) => task.id === id);
    if (before) replace(id, merged(before, patch));
    const completing = patch.status === 'done';
    if (completing) {
      console.info('[TaskStore] Completing task:', before?.title, 'scheduledStart:', before?.scheduledStart);
    }
    try {
      const task = taskOf(await updateTask(id, patch, invoke));
      replace(id, task);
      if (completing) {
        console.info(
          '[TaskStore] Task completed: status:',
          task.status,
          'scheduledStart:',
          task.scheduledStart,
          'completedAt:',
          task.completedAt,
        );
      }
      announce();
      return task;
    } catch (e) {
      console.error('Failed to update task:', e);
      if (before) replace(id, before);
      return null;
    }
  }

  async function remove(id: string): Promise<boolean> {
    try {
      await deleteTask(id, invoke);
      const gone = get(list).find((task) => task.id === id);
      // Its subtasks stay until the next load.
      list.update((tasks) => tasks.filter((task) => task.id !== id));
      if (gone && !gone.parentId) countBy(-1);
      announce();
      return true;
    } catch (e) {
      console.error('Failed to delete task:', e);
      return false;
    }
  }

  async function getWithSubtasks(id: string): Promise<TaskWithSubtasks | null> {
    try {
      return taskOf(await getTaskWithSubtasks(id, invoke)) as TaskWithSubtasks;
    } catch (e) {
      console.error('Failed to get task with subtasks:', e);
      return null;
    }
  }

  async function addSubtasks(parentId: string, titles: string[]): Promise<TaskRecord[]> {
    try {
      const added = tasksOf(await createSubtasksBatch(parentId, titles, invoke));
      list.update((tasks) => [...tasks, ...added]);
      return added;
    } catch (e) {
      console.error('Failed to add subtasks:', e);
      return [];
    }
  }

  async function addSubtaskWithTime(
    parentId: string,
    title: string,
    estimatedMinutes?: number,
  ): Promise<TaskRecord | null> {
    try {
      const task = taskOf(await createTask({ title, parentId, estimatedMinutes }, invoke));
      list.update((tasks) => (tasks.some((t) => t.id === task.id) ? tasks : [...tasks, task]));
      return task;
    } catch (e) {
      console.error('Failed to add subtask with time:', e);
      return null;
    }
  }

  async function reorder(parentId: string, subtaskIds: string[]): Promise<boolean> {
    try {
      await reorderSubtasks(parentId, subtaskIds, invoke);
      return true;
    } catch (e) {
      console.error('Failed to reorder subtasks:', e);
      return false;
    }
  }

  async function subtasksOf(parentId: string): Promise<TaskRecord[]> {
    try {
      return tasksOf(await getSubtasks(parentId, invoke));
    } catch (e) {
      console.error('Failed to get subtasks:', e);
      return [];
    }
  }

  const topLevel = listOf(list, (tasks) => tasks.filter(isTopLevel));
  const upcomingTasks = listOf(list, (tasks) => {
    const now = clock();
    return tasks.filter((task) => isUpcomingTask(task, now));
  });

  return {
    subscribe: list.subscribe,
    load,
    create,
    update,
    delete: remove,
    complete: (id) => update(id, { status: 'done' }),
    completeSubtask: (id) => update(id, { status: 'done' }),
    getWithSubtasks,
    addSubtasks,
    addSubtaskWithTime,
    reorderSubtasks: reorder,
    getSubtasks: subtasksOf,
    scheduledTasks: listOf(list, (tasks) => {
      const now = clock();
      return tasks.filter((task) => isTodayTask(task, now));
    }),
    inboxTasks: listOf(topLevel, (tasks) => tasks.filter((task) => task.status === 'inbox')),
    upcomingTasks,
    upcomingByDate: derived(upcomingTasks, groupByStartDate),
    topLevel,
    subtasksByParent: derived(list, subtasksByParent),
    topLevelCount: { subscribe: topLevelCount.subscribe },
    parkingLot: listOf(list, (tasks) =>
      tasks.filter(
        (task) =>
          task.status !== 'done' && Array.isArray(task.tags) && task.tags.includes(PARKING_LOT_TAG),
      ),
    ),
  };
}

export const taskStore = createTaskStore();
