import { get, writable, type Writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testFrameState, type TestFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord, UpdateTaskRequest } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createTaskStore, type TaskStore } from '$lib/features/tasks/store';
import {
  NO_FOCUS,
  PAST_DROP_MESSAGE,
  createDayPlan,
  type DayPlan,
  type PlanFocus,
} from './rules';
import { cascade, completionCascade } from '$lib/features/tasks/cascade';

// Local wall-clock times on Thursday 5 March 2026, so the day rules hold in every zone.
const at = (h: number, m = 0, day = 5): Date => new Date(2026, 2, day, h, m);
const iso = (h: number, m = 0, day = 5): string => at(h, m, day).toISOString();
const NOW = at(10);

let bridge: FakeBridge;
let store: TaskStore;
let frame: TestFrameState;
let settings: Writable<{ autoRescheduleMissedTasks?: boolean }>;
let focus: Writable<PlanFocus>;
let toasts: string[];
let plan: DayPlan | null;

/** The back end: the tasks given, changed by "update_task" as the real one does. */
async function withTasks(tasks: TaskRecord[]): Promise<void> {
  const rows = new Map(tasks.map((t) => [t.id, { ...t }]));
  bridge.handle('get_tasks', () => [...rows.values()]);
  bridge.handle('update_task', (args) => {
    const { id, request } = args as { id: string; request: UpdateTaskRequest };
    const row = rows.get(id);
    if (!row) return Promise.reject(`Task not found: ${id}`);
    const { clearScheduledStart, ...changes } = request;
    const next = { ...row, ...changes } as TaskRecord;
    if (clearScheduledStart) delete next.scheduledStart;
    rows.set(id, next);
    return next;
  });
  await store.load();
}

const updates = (): Record<string, unknown>[] => bridge.callsOf('update_task');

function startPlan(runsRules = true): DayPlan {
  plan = createDayPlan({
    frame,
    tasks: store,
    todayTasks: store.scheduledTasks,
    inboxTasks: store.inboxTasks,
    updateTask: (id, changes) => store.update(id, changes),
    settings,
    focus,
    warningToast: (message) => void toasts.push(message),
    runsRules,
  });
  return plan;
}

const planDeps = () => ({
  todayTasks: store.scheduledTasks,
  updateTask: (id: string, changes: UpdateTaskRequest) => store.update(id, changes),
  now: () => Date.now(),
  markEdit: () => frame.lastLocalTaskUpdateAt.set(Date.now()),
});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = installFakeBridge();
  store = createTaskStore({ broadcast: () => Promise.resolve(), clock: () => new Date(Date.now()) });
  frame = testFrameState({ now: writable(NOW) });
  settings = writable({ autoRescheduleMissedTasks: false });
  focus = writable(NO_FOCUS);
  toasts = [];
  plan = null;
});
afterEach(() => {
  plan?.destroy();
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the cascade', () => {
  const day = () => [
    task({ id: 'ran', status: 'done', scheduledStart: iso(8), estimatedMinutes: 30 }),
    task({ id: 'next', status: 'scheduled', scheduledStart: iso(8, 30) }),
    task({ id: 'later', status: 'scheduled', scheduledStart: iso(9) }),
    task({ id: 'finished', status: 'done', scheduledStart: iso(9, 15) }),
    task({ id: 'loose', status: 'scheduled' }),
    task({ id: 'early', status: 'scheduled', scheduledStart: iso(8, 10) }),
  ];

  it('finishing a task 10 hours after the next start moves the later open tasks by exactly 480 minutes', async () => {
    vi.setSystemTime(at(18, 30));
    await withTasks(day());
    await completionCascade(planDeps(), 'ran');
    expect(updates()).toEqual([
      { id: 'early', request: { scheduledStart: iso(16, 10) } },
      { id: 'next', request: { scheduledStart: iso(16, 30) } },
      { id: 'later', request: { scheduledStart: iso(17) } },
    ]);
    expect(get(frame.lastLocalTaskUpdateAt)).toBe(at(18, 30).getTime());
  });

  it('a delay over the cap is cut to 480 minutes with the warning, and never moves done, unstarted or earlier tasks', async () => {
    await withTasks(day());
    await cascade(planDeps(), 'next', at(8, 30).getTime(), 10 * 60 * 60_000);
    expect(console.warn).toHaveBeenCalledWith('[AutoStart] Cascade delay 600min capped to 480min');
    expect(updates()).toEqual([{ id: 'later', request: { scheduledStart: iso(17) } }]);
    expect(console.log).toHaveBeenCalledWith('[AutoStart] Cascaded 1 task(s) forward by 480min');
  });

  it('a completion before the next start moves nothing', async () => {
    vi.setSystemTime(at(8, 5));
    await withTasks(day());
    await completionCascade(planDeps(), 'ran');
    expect(updates()).toEqual([]);
  });

  it('sends each move only after the one before it was answered', async () => {
    await withTasks(day());
    const answers: (() => void)[] = [];
    bridge.handle('update_task', (args) =>
      new Promise((resolve) => answers.push(() => resolve({ ...task({ id: String(args.id) }), status: 'scheduled' }))),
    );
    const running = cascade(planDeps(), 'ran', at(8, 30).getTime(), 15 * 60_000);
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toHaveLength(1);
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toHaveLength(2);
    answers[1]();
    await running;
  });
});

describe('moving a block on the timeline', () => {
  it.each([
    ['30 s in the past is stored', at(9, 59, 5).getTime() + 30_000, 60, 60, true],
    ['2 minutes in the past only warns', at(9, 58).getTime(), 60, 60, false],
    ['a 45-minute block of a 60-minute task keeps 60', at(11).getTime(), 45, 60, true],
    ['a 90-minute block of a 60-minute task makes it 90', at(11).getTime(), 90, 90, true],
  ])('%s', async (_name, startAt, blockMinutes, estimate, stored) => {
    await withTasks([task({ id: 'a', status: 'scheduled', scheduledStart: iso(12), estimatedMinutes: 60 })]);
    const start = new Date(startAt);
    await startPlan(false).handleBlockMove('a', start, new Date(startAt + blockMinutes * 60_000));
    if (stored) {
      expect(updates()).toEqual([
        { id: 'a', request: { scheduledStart: start.toISOString(), estimatedMinutes: estimate } },
      ]);
      expect(get(frame.handMoved)).toEqual(new Set(['a']));
      expect(get(frame.lastLocalTaskUpdateAt)).toBe(NOW.getTime());
      expect(toasts).toEqual([]);
    } else {
      expect(updates()).toEqual([]);
      expect(get(frame.handMoved).size).toBe(0);
      expect(toasts).toEqual([PAST_DROP_MESSAGE]);
    }
  });

  it('a task without an estimate takes the dragged length', async () => {
    await withTasks([task({ id: 'a', status: 'scheduled', scheduledStart: iso(12) })]);
    await startPlan(false).handleBlockMove('a', at(11), at(11, 45));
    expect(updates()).toEqual([{ id: 'a', request: { scheduledStart: iso(11), estimatedMinutes: 45 } }]);
  });
});

describe('dropping a task on the inbox', () => {
  it.each([
    ['an id no task has', 'ghost', null],
    ['a task of tomorrow at 05:00', 'tomorrow', null],
    ['a task of 02:00 tomorrow, still today', 'tonight', { status: 'inbox', clearScheduledStart: true }],
    ['a task of this afternoon', 'afternoon', { status: 'inbox', clearScheduledStart: true }],
  ])('%s', async (_name, id, request) => {
    await withTasks([
      task({ id: 'tomorrow', status: 'scheduled', scheduledStart: iso(5, 0, 6) }),
      task({ id: 'tonight', status: 'scheduled', scheduledStart: iso(2, 0, 6) }),
      task({ id: 'afternoon', status: 'scheduled', scheduledStart: iso(15) }),
    ]);
    await startPlan(false).handleDropToInbox(id);
    expect(updates()).toEqual(request ? [{ id, request }] : []);
  });
});

describe('missed-task rescheduling', () => {
  // Two tasks that ended 6 and 10 minutes ago, one that ended 4 minutes ago and one that ends in 40.
  const day = () => [
    task({ id: 'six', status: 'scheduled', scheduledStart: iso(9, 24), estimatedMinutes: 30 }),
    task({ id: 'ten', status: 'scheduled', scheduledStart: iso(9, 30), estimatedMinutes: 20 }),
    task({ id: 'four', status: 'scheduled', scheduledStart: iso(9, 26), estimatedMinutes: 30 }),
    task({ id: 'next', status: 'scheduled', scheduledStart: iso(10, 10), estimatedMinutes: 30 }),
    task({ id: 'done', status: 'done', scheduledStart: iso(8), estimatedMinutes: 30 }),
  ];

  it('moves the missed tasks one after another to the end of the next task, and leaves the rest', async () => {
    settings.set({ autoRescheduleMissedTasks: true });
    await withTasks(day());
    startPlan();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toEqual([
      { id: 'six', request: { scheduledStart: iso(10, 40) } },
      { id: 'ten', request: { scheduledStart: iso(11, 10) } },
    ]);
    // The moved tasks now end in the future: the next tick finds nothing to do.
    frame.now.set(at(10, 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toHaveLength(2);
  });

  it('skips the local session\'s task and starts after the session\'s end', async () => {
    settings.set({ autoRescheduleMissedTasks: true });
    await withTasks(day());
    focus.set({ ...NO_FOCUS, localTaskId: 'ten', localEndMs: at(11).getTime() });
    startPlan();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toEqual([{ id: 'six', request: { scheduledStart: iso(11) } }]);
  });

  it('does nothing while the setting is off, and starts when it is turned on', async () => {
    await withTasks(day());
    startPlan();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toEqual([]);
    settings.set({ autoRescheduleMissedTasks: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(updates().map((u) => u.id)).toEqual(['six', 'ten']);
  });
});

describe('automatic promotion', () => {
  const inbox = () => [
    task({ id: 'due', status: 'inbox', scheduledStart: iso(9, 45) }),
    task({ id: 'soon', status: 'inbox', scheduledStart: iso(10, 30) }),
    task({ id: 'plain', status: 'inbox' }),
  ];

  it('schedules each inbox task whose start has come, once, at the ticks of the frame clock', async () => {
    await withTasks(inbox());
    startPlan();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toEqual([{ id: 'due', request: { status: 'scheduled' } }]);
    expect(get(frame.lastLocalTaskUpdateAt)).toBe(NOW.getTime());
    frame.now.set(at(10, 30));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates().map((u) => u.id)).toEqual(['due', 'soon']);
  });

  it('a promotion that failed is not tried again', async () => {
    await withTasks(inbox());
    bridge.handle('update_task', () => Promise.reject('database locked'));
    startPlan();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(store.inboxTasks).map((t) => t.id)).toContain('due');
    frame.now.set(at(10, 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toHaveLength(1);
  });

  it('runs neither rule where the rules are off, nor after destroy', async () => {
    settings.set({ autoRescheduleMissedTasks: true });
    await withTasks([...inbox(), task({ id: 'late', status: 'scheduled', scheduledStart: iso(8) })]);
    startPlan(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toEqual([]);
    plan?.destroy();
    await withTasks([]);
    startPlan().destroy();
    await withTasks(inbox());
    frame.now.set(at(10, 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates()).toEqual([]);
  });
});
