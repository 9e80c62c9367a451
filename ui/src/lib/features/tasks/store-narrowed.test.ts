// The store loads only what the day pages show. Over generated years of tasks, every list derived
// from that narrowed load equals the same list derived from every task, in three zones, at
// instants around midnight, 04:00 and both clock changes.
import { get } from 'svelte/store';
import { afterAll, describe, expect, it } from 'vitest';
import { topCategories } from '$lib/frame/nav';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { Invoker } from '$lib/ipc/invoker';
import { createTaskStore, type TaskStore } from './store';
import { activeTasks } from './testing/task-backend';

const originalTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalTz;
});

const HOUR = 3600 * 1000;
// Mostly done, as in a profile used for years.
const STATUSES = ['inbox', 'scheduled', 'in_progress', 'archived', ...Array<'done'>(8).fill('done')] as const;
const CATEGORIES = ['work', 'exercise', 'chores', undefined] as const;

// A small fixed generator, so a failure names the same data every run.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

/**
 * Three years of tasks, one or two a day, and dense ones every 20 minutes over the days around
 * `dense`; a third of the top-level ones carry subtasks of every status.
 */
function generated(dense: readonly number[]): TaskRecord[] {
  const next = random(7919);
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
  const tasks: TaskRecord[] = [];
  let n = 0;
  const add = (start: number | null, parentId?: string): TaskRecord => {
    n += 1;
    const status = pick(STATUSES);
    const task: TaskRecord = {
      id: `t${String(n).padStart(6, '0')}`,
      title: `Task ${n}`,
      status,
      position: Math.floor(next() * 3),
      tags: next() < 0.1 ? ['__parking_lot__'] : [],
      createdAt: new Date((start ?? Date.UTC(2024, 0, 1)) - 2 * HOUR).toISOString(),
    };
    const category = pick(CATEGORIES);
    if (category) task.category = category;
    if (parentId) task.parentId = parentId;
    if (start !== null) task.scheduledStart = new Date(start).toISOString();
    if (status === 'done') {
      // Completed around the start, sometimes days later, sometimes with no start at all.
      const base = start ?? Date.UTC(2023, 10, 1) + next() * 1100 * 24 * HOUR;
      task.completedAt = new Date(base + (next() < 0.2 ? 3 * 24 * HOUR : next() * 2 * HOUR)).toISOString();
    }
    tasks.push(task);
    return task;
  };
  const withChildren = (start: number | null): void => {
    const parent = add(start);
    if (next() < 0.33) for (let i = 0; i < 1 + Math.floor(next() * 3); i++) add(null, parent.id);
  };
  for (let day = Date.UTC(2023, 10, 1); day < Date.UTC(2026, 11, 20); day += 24 * HOUR) {
    withChildren(day + Math.floor(next() * 24) * HOUR);
    if (next() < 0.3) withChildren(null);
  }
  for (const at of dense) {
    for (let t = at - 2 * 24 * HOUR; t < at + 9 * 24 * HOUR; t += 20 * 60 * 1000) if (next() < 0.5) withChildren(t);
  }
  return tasks;
}

/** Everything a page reads of the store, with the subtasks of each task it shows. */
function lists(store: TaskStore) {
  const subtasks = get(store.subtasksByParent);
  const withSubtasks = (tasks: TaskRecord[]) => tasks.map((t) => ({ id: t.id, subtasks: (subtasks.get(t.id) ?? []).map((s) => s.id) }));
  const byDate = get(store.upcomingByDate);
  return {
    today: withSubtasks(get(store.scheduledTasks)),
    inbox: withSubtasks(get(store.inboxTasks)),
    upcoming: withSubtasks(get(store.upcomingTasks)),
    upcomingByDate: Object.fromEntries(Object.entries(byDate).map(([date, tasks]) => [date, tasks.map((t) => t.id)])),
    parkingLot: get(store.parkingLot).map((t) => t.id),
    topCategories: topCategories(get(store)),
  };
}

/** A store over `tasks` whose clock reads `clock.now`, loaded (narrowed or whole) at that instant. */
async function storeOver(tasks: readonly TaskRecord[], clock: { now: Date }, whole: boolean): Promise<TaskStore> {
  const invoke = ((command: string, args?: Record<string, unknown>) => {
    if (command === 'get_task_page') return Promise.resolve({ tasks: [], subtasks: [], shown: 0, total: 0, categories: [] });
    const since = (args?.filter as { activeSince?: string } | undefined)?.activeSince;
    return Promise.resolve(since ? activeTasks(tasks, since) : [...tasks]);
  }) as Invoker;
  const store = createTaskStore({ invoke, clock: () => clock.now, broadcast: () => Promise.resolve() });
  await store.load(whole ? {} : undefined);
  return store;
}

// Local wall-clock times around each day's two edges and the zone's clock changes of 2026.
const WALL_TIMES: readonly [number, number][] = [
  [23, 59], [0, 0], [0, 1], [1, 30], [2, 30], [3, 0], [3, 59], [4, 0], [4, 1], [12, 0],
];
const ZONES: Record<string, readonly [number, number][]> = {
  // [month, day] of the spring and autumn changes.
  'America/New_York': [[3, 8], [11, 1]],
  'Europe/Berlin': [[3, 29], [10, 25]],
  'Asia/Tokyo': [[6, 30], [12, 31]],
};

describe('the narrowed load', () => {
  const dense = Object.values(ZONES).flatMap((days) => days.map(([m, d]) => Date.UTC(2026, m - 1, d)));
  const tasks = generated(dense);

  it('leaves most of the history out', async () => {
    process.env.TZ = 'Europe/Berlin';
    const store = await storeOver(tasks, { now: new Date(2026, 9, 25, 12, 0) }, false);
    const loaded = get(store);
    expect(loaded.length).toBeLessThan(tasks.length * 0.75);
    // No done task of an earlier year came along, unless as the subtask of an open one.
    const ids = new Set(loaded.map((t) => t.id));
    const old = tasks.filter((t) => t.status === 'done' && !t.parentId && (t.scheduledStart ?? '') < '2026' && (t.completedAt ?? '') < '2026');
    expect(old.length).toBeGreaterThan(0);
    expect(old.filter((t) => ids.has(t.id))).toEqual([]);
  });

  for (const [zone, days] of Object.entries(ZONES)) {
    it(`gives the lists of the whole load in ${zone}`, async () => {
      process.env.TZ = zone;
      // The whole list does not depend on the instant; its derived lists follow the clock.
      const clock = { now: new Date() };
      const wholeStore = await storeOver(tasks, clock, true);
      for (const [month, day] of days) {
        for (const offset of [-1, 0, 1]) {
          for (const [hour, minute] of WALL_TIMES) {
            clock.now = new Date(2026, month - 1, day + offset, hour, minute);
            const now = clock.now;
            const narrowed = lists(await storeOver(tasks, { now }, false));
            const whole = lists(wholeStore);
            expect(narrowed, `${zone} ${now.toString()}`).toEqual(whole);
          }
        }
      }
      // The generated days hold something of each list, so the comparison compares something.
      clock.now = new Date(2026, days[0][0] - 1, days[0][1], 10, 0);
      const sample = lists(wholeStore);
      expect(sample.today.length).toBeGreaterThan(0);
      expect(sample.upcoming.length).toBeGreaterThan(0);
      expect(sample.parkingLot.length).toBeGreaterThan(0);
      expect(sample.today.some((t) => t.subtasks.length > 0)).toBe(true);
    }, 60_000);
  }
});
