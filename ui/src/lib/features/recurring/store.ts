// The window's recurring tasks and the occurrences of one date window, as the back end last sent
// them, with the today and upcoming lists the pages read. "Today" here is the local calendar
// date, not the 04:00 day of the task lists.
import { derived, writable, type Readable } from 'svelte/store';
import {
  completeOccurrence,
  createRecurringTask,
  deleteRecurringTask,
  getRecurringOccurrences,
  getRecurringTasks,
  skipOccurrence,
  type CreateRecurringTaskRequest,
  type RecurringTask,
  type TaskOccurrence,
} from '$lib/features/recurring/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { todayLocalDate } from '$lib/util/time';

const DAY_MS = 24 * 60 * 60 * 1000;

/** The dates a window of `days` covers: today's local date to that of `now` plus days × 24 h. */
export function occurrenceWindow(days: number, now: Date = new Date()): { start: string; end: string } {
  return { start: todayLocalDate(now), end: todayLocalDate(new Date(now.getTime() + days * DAY_MS)) };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function isOccurrence(value: unknown): value is TaskOccurrence {
  return isObject(value) && typeof value.id === 'string';
}

function isRecurringTask(value: unknown): value is RecurringTask {
  return isObject(value) && isObject(value.rule) && typeof value.rule.id === 'string' && isObject(value.template);
}

function listOf<T>(value: unknown, keep: (item: unknown) => item is T, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`the reply is not a list of ${what}`);
  return value.filter(keep);
}

function one<T>(value: unknown, keep: (item: unknown) => item is T, what: string): T {
  if (!keep(value)) throw new Error(`the reply is not ${what}`);
  return value;
}

export interface OccurrenceStoreDeps {
  invoke?: Invoker;
  clock?: () => Date;
}

export interface OccurrenceStore extends Readable<TaskOccurrence[]> {
  load(start: string, end: string): Promise<void>;
  complete(id: string, award?: boolean): Promise<TaskOccurrence | null>;
  skip(id: string, reason?: string): Promise<TaskOccurrence | null>;
  removePendingForRule(ruleId: string): void;
  todaysOccurrences: Readable<TaskOccurrence[]>;
  /** Today's still to do, counted with today's tasks. */
  todaysPending: Readable<TaskOccurrence[]>;
  upcomingPending: Readable<TaskOccurrence[]>;
  /** The pending ones of the seven dates after today, the days the week view shows. */
  weekPending: Readable<TaskOccurrence[]>;
}

/** The local date `days` calendar days after that of `now`. */
function dateAfter(now: Date, days: number): string {
  return todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
}

export function createOccurrenceStore(deps: OccurrenceStoreDeps = {}): OccurrenceStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const clock = deps.clock ?? (() => new Date());
  const list = writable<TaskOccurrence[]>([]);

  const replace = (id: string, by: TaskOccurrence): void =>
    list.update((all) => all.map((occurrence) => (occurrence.id === id ? by : occurrence)));

  async function load(start: string, end: string): Promise<void> {
    try {
      list.set(listOf(await getRecurringOccurrences(start, end, invoke), isOccurrence, 'occurrences'));
    } catch (e) {
      console.error('Failed to load occurrences:', e);
    }
  }

  async function complete(id: string, award?: boolean): Promise<TaskOccurrence | null> {
    try {
      const done = one(await completeOccurrence(id, award, invoke), isOccurrence, 'an occurrence');
      replace(id, done);
      return done;
    } catch (e) {
      console.error('Failed to complete occurrence:', e);
      return null;
    }
  }

  async function skip(id: string, reason?: string): Promise<TaskOccurrence | null> {
    try {
      const skipped = one(await skipOccurrence(id, reason, invoke), isOccurrence, 'an occurrence');
      replace(id, skipped);
      return skipped;
    } catch (e) {
      console.error('Failed to skip occurrence:', e);
      return null;
    }
  }

  // What the back end deleted along with the rule; its history stays.
  function removePendingForRule(ruleId: string): void {
    list.update((all) => all.filter((o) => !(o.recurrenceId === ruleId && o.status === 'pending')));
  }

  const todaysOccurrences = derived(list, (all) => {
    const today = todayLocalDate(clock());
    return all.filter((o) => o.scheduledDate === today);
  });

  const upcomingPending = derived(list, (all) => {
    const today = todayLocalDate(clock());
    return all.filter(
      (o) => typeof o.scheduledDate === 'string' && o.scheduledDate > today && o.status === 'pending',
    );
  });

  return {
    subscribe: list.subscribe,
    load,
    complete,
    skip,
    removePendingForRule,
    todaysOccurrences,
    todaysPending: derived(todaysOccurrences, (today) => today.filter((o) => o.status === 'pending')),
    upcomingPending,
    weekPending: derived(upcomingPending, (upcoming) => {
      const last = dateAfter(clock(), 7);
      return upcoming.filter((o) => o.scheduledDate <= last);
    }),
  };
}

export interface RecurringTaskStoreDeps {
  invoke?: Invoker;
  /** Told which rule went, to drop its pending occurrences. */
  occurrences?: Pick<OccurrenceStore, 'removePendingForRule'>;
}

export interface RecurringTaskStore extends Readable<RecurringTask[]> {
  load(activeOnly?: boolean): Promise<void>;
  create(request: CreateRecurringTaskRequest): Promise<RecurringTask | null>;
  delete(ruleId: string): Promise<boolean>;
}

export function createRecurringTaskStore(deps: RecurringTaskStoreDeps = {}): RecurringTaskStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const list = writable<RecurringTask[]>([]);

  async function load(activeOnly = true): Promise<void> {
    try {
      list.set(listOf(await getRecurringTasks(activeOnly, invoke), isRecurringTask, 'recurring tasks'));
    } catch (e) {
      console.error('Failed to load recurring tasks:', e);
    }
  }

  async function create(request: CreateRecurringTaskRequest): Promise<RecurringTask | null> {
    try {
      const created = one(await createRecurringTask(request, invoke), isRecurringTask, 'a recurring task');
      list.update((all) => [created, ...all]);
      return created;
    } catch (e) {
      console.error('Failed to create recurring task:', e);
      return null;
    }
  }

  async function remove(ruleId: string): Promise<boolean> {
    try {
      await deleteRecurringTask(ruleId, invoke);
    } catch (e) {
      console.error('Failed to delete recurring task:', e);
      return false;
    }
    list.update((all) => all.filter((task) => task.rule.id !== ruleId));
    deps.occurrences?.removePendingForRule(ruleId);
    return true;
  }

  return { subscribe: list.subscribe, load, create, delete: remove };
}

export const occurrenceStore = createOccurrenceStore();
export const recurringTaskStore = createRecurringTaskStore({ occurrences: occurrenceStore });
