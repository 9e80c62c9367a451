import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { activeSinceDate, createTaskStore, type TaskStore } from './store';

// Local wall-clock instants as the back end sends them (UTC text), so every case reads the same
// in each zone the suite runs in. "Now" is Thursday 5 March 2026, 09:00.
const at = (month: number, day: number, hour: number, minute = 0): string =>
  new Date(2026, month - 1, day, hour, minute).toISOString();
const NOW = new Date(2026, 2, 5, 9, 0);

let bridge: FakeBridge;
let store: TaskStore;
let errors: string[];
let infos: unknown[][];

function setup(handlers: Record<string, CommandHandler> = {}): TaskStore {
  bridge = installFakeBridge({ handlers });
  store = createTaskStore();
  return store;
}

async function loaded(tasks: TaskRecord[], handlers: Record<string, CommandHandler> = {}) {
  setup({ get_tasks: () => tasks, ...handlers });
  await store.load();
  return store;
}

const ids = (tasks: TaskRecord[]) => tasks.map((t) => t.id);
const emits = () => bridge.callsOf('plugin:event|emit_to');
const notice = (label: string) => ({
  target: { kind: 'AnyLabel', label },
  event: 'tasks-changed',
  payload: {},
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  errors = [];
  infos = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args.map(String).join(' ')));
  vi.spyOn(console, 'info').mockImplementation((...args) => void infos.push(args));
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the today list', () => {
  it.each<[string, Partial<TaskRecord>, boolean]>([
    ['scheduled without a start', { status: 'scheduled' }, true],
    ['scheduled later today', { status: 'scheduled', scheduledStart: at(3, 5, 15) }, true],
    ['scheduled at 03:30 today (overdue)', { status: 'scheduled', scheduledStart: at(3, 5, 3, 30) }, true],
    ['scheduled last week', { status: 'scheduled', scheduledStart: at(2, 26, 10) }, true],
    ['scheduled at 03:00 tomorrow (still today)', { status: 'scheduled', scheduledStart: at(3, 6, 3) }, true],
    ['scheduled tomorrow', { status: 'scheduled', scheduledStart: at(3, 6, 10) }, false],
    ['scheduled with an unreadable start', { status: 'scheduled', scheduledStart: 'soon' }, true],
    ['in progress, started last week', { status: 'in_progress', scheduledStart: at(2, 26, 10) }, true],
    ['in progress, starting next week', { status: 'in_progress', scheduledStart: at(3, 12, 10) }, true],
    ['in progress without a start', { status: 'in_progress' }, false],
    ['done, started today', { status: 'done', scheduledStart: at(3, 5, 8) }, true],
    ['done, started at 03:30 today', { status: 'done', scheduledStart: at(3, 5, 3, 30) }, false],
    ['done, planned for tomorrow', { status: 'done', scheduledStart: at(3, 6, 10) }, false],
    ['done without a start', { status: 'done' }, false],
    ['inbox, started today', { status: 'inbox', scheduledStart: at(3, 5, 10) }, false],
    ['archived, started today', { status: 'archived', scheduledStart: at(3, 5, 10) }, false],
    ['a scheduled subtask', { status: 'scheduled', parentId: 'p' }, false],
    ['a subtask in progress', { status: 'in_progress', parentId: 'p', scheduledStart: at(3, 5, 8) }, false],
  ])('%s: %s', async (_name, fields, inside) => {
    await loaded([task({ id: 't', ...fields })]);
    expect(ids(get(store.scheduledTasks))).toEqual(inside ? ['t'] : []);
  });

  it('keeps the store order and follows every change of the store', async () => {
    await loaded([
      task({ id: 'b', status: 'scheduled' }),
      task({ id: 'x', status: 'inbox' }),
      task({ id: 'a', status: 'in_progress', scheduledStart: at(3, 5, 7) }),
    ]);
    expect(ids(get(store.scheduledTasks))).toEqual(['b', 'a']);
    expect(ids(get(store.inboxTasks))).toEqual(['x']);
    bridge.handle('create_task', () => task({ id: 'c', status: 'scheduled' }));
    await store.create({ title: 'c' });
    expect(ids(get(store.scheduledTasks))).toEqual(['c', 'b', 'a']);
  });
});

describe('the upcoming list', () => {
  it.each<[string, Partial<TaskRecord>, string | null]>([
    ['later today', { scheduledStart: at(3, 5, 23) }, null],
    ['at 03:59 tomorrow (still today)', { scheduledStart: at(3, 6, 3, 59) }, null],
    ['at 04:00 tomorrow', { scheduledStart: at(3, 6, 4) }, '2026-03-06'],
    ['at 23:00 on the seventh day', { scheduledStart: at(3, 12, 23) }, '2026-03-12'],
    ['at 02:00 on the eighth calendar day', { scheduledStart: at(3, 13, 2) }, '2026-03-13'],
    ['at 04:00 on the eighth day', { scheduledStart: at(3, 13, 4) }, null],
    ['without a start', {}, null],
    ['in progress tomorrow', { status: 'in_progress', scheduledStart: at(3, 6, 10) }, null],
    ['a subtask tomorrow', { parentId: 'p', scheduledStart: at(3, 6, 10) }, null],
  ])('a scheduled task %s is listed under %s', async (_name, fields, date) => {
    await loaded([task({ id: 't', status: 'scheduled', ...fields })]);
    expect(ids(get(store.upcomingTasks))).toEqual(date ? ['t'] : []);
    const groups = get(store.upcomingByDate);
    expect(Object.fromEntries(Object.entries(groups).map(([key, tasks]) => [key, ids(tasks)]))).toEqual(
      date ? { [date]: ['t'] } : {},
    );
  });

  it('groups by the start date, each group earliest first, the list in store order', async () => {
    await loaded([
      task({ id: 'late', status: 'scheduled', scheduledStart: at(3, 7, 18) }),
      task({ id: 'night', status: 'scheduled', scheduledStart: at(3, 8, 1) }),
      task({ id: 'early', status: 'scheduled', scheduledStart: at(3, 7, 9) }),
    ]);
    expect(ids(get(store.upcomingTasks))).toEqual(['late', 'night', 'early']);
    const groups = get(store.upcomingByDate);
    expect(Object.keys(groups)).toEqual(['2026-03-07', '2026-03-08']);
    expect(ids(groups['2026-03-07'])).toEqual(['early', 'late']);
    expect(ids(groups['2026-03-08'])).toEqual(['night']);
  });
});

describe('the top-level and parking-lot lists', () => {
  it('the parking lot holds tagged tasks of any level that are not done', async () => {
    await loaded([
      task({ id: 'parent', status: 'scheduled' }),
      task({ id: 'parked', parentId: 'parent', status: 'todo', tags: ['__parking_lot__'] }),
      task({ id: 'parked-done', parentId: 'parent', status: 'done', tags: ['__parking_lot__'] }),
      task({ id: 'top', status: 'inbox', tags: ['x', '__parking_lot__'] }),
      task({ id: 'untagged', parentId: 'parent', status: 'todo', tags: null }),
    ]);
    expect(ids(get(store.parkingLot))).toEqual(['parked', 'top']);
    expect(ids(get(store.topLevel))).toEqual(['parent', 'top']);
  });
});

describe('what a change tells each list', () => {
  type ListName = 'scheduledTasks' | 'inboxTasks' | 'upcomingTasks' | 'topLevel' | 'parkingLot';
  const LISTS: ListName[] = ['scheduledTasks', 'inboxTasks', 'upcomingTasks', 'topLevel', 'parkingLot'];
  const day = [
    task({ id: 'today', status: 'scheduled', scheduledStart: at(3, 5, 10) }),
    task({ id: 'overdue', status: 'scheduled', scheduledStart: at(2, 1, 10) }),
    task({ id: 'later', status: 'scheduled', scheduledStart: at(3, 7, 10) }),
    task({ id: 'inbox', status: 'inbox' }),
    task({ id: 'sub', parentId: 'today', status: 'todo' }),
  ];

  // Only the lists whose members or order changed hear of it; each one that does holds the change.
  it.each<[string, (s: TaskStore) => Promise<unknown>, ListName[]]>([
    ['a capture into the inbox', (s) => s.create({ title: 'new' }), ['inboxTasks', 'topLevel']],
    ['a new subtask', (s) => s.addSubtaskWithTime('today', 'step', 5), []],
    ['ticking a subtask', (s) => s.completeSubtask('sub'), []],
    ['ticking a task of the day', (s) => s.complete('today'), ['scheduledTasks', 'topLevel']],
    ['moving a task to a later day', (s) => s.update('overdue', { scheduledStart: at(3, 8, 9) }), ['scheduledTasks', 'upcomingTasks', 'topLevel']],
    ['parking an inbox task', (s) => s.update('inbox', { tags: ['__parking_lot__'] }), ['inboxTasks', 'topLevel', 'parkingLot']],
  ])('%s', async (_, change, told) => {
    let created = 0;
    await loaded(day, {
      create_task: ({ request }) =>
        task({ id: `new-${++created}`, status: 'inbox', ...(request as Record<string, unknown>) }),
      update_task: ({ id, request }) => ({ ...day.find((t) => t.id === id)!, ...(request as Record<string, unknown>) }),
    });
    const heard = new Map<ListName, number>();
    const stops = LISTS.map((name) => store[name].subscribe(() => heard.set(name, (heard.get(name) ?? 0) + 1)));
    heard.clear();
    const before = new Map(LISTS.map((name) => [name, get(store[name])]));
    await change(store);
    expect(LISTS.filter((name) => heard.has(name))).toEqual(told);
    for (const name of LISTS) {
      if (!told.includes(name)) expect(get(store[name])).toBe(before.get(name));
    }
    for (const stop of stops) stop();
  });
});

describe('loading', () => {
  it('replaces the list in the order sent, asks for what the day shows and counts every task', async () => {
    await loaded([task({ id: 'b' }), task({ id: 'a' })], {
      get_task_page: () => ({ tasks: [], subtasks: [], shown: 0, total: 7, categories: [] }),
    });
    expect(ids(get(store))).toEqual(['b', 'a']);
    expect(bridge.callsOf('get_tasks')).toEqual([{ filter: { activeSince: activeSinceDate(new Date()) } }]);
    expect(bridge.callsOf('get_task_page')).toEqual([{ limit: 1 }]);
    expect(get(store.topLevelCount)).toBe(7);
    // A top-level task created or deleted moves the count; a subtask does not.
    bridge.handle('create_task', () => task({ id: 'c' }));
    await store.create({ title: 'c' });
    bridge.handle('create_task', () => task({ id: 's', parentId: 'c' }));
    await store.create({ title: 's', parentId: 'c' });
    bridge.handle('delete_task', () => null);
    await store.delete('s');
    expect(get(store.topLevelCount)).toBe(8);
    await store.delete('b');
    expect(get(store.topLevelCount)).toBe(7);
  });

  // A reload (the one after each change, say) keeps what it brings back unchanged: the same
  // records, and the same list when nothing changed, so nothing drawn from them is drawn again.
  it.each<[string, (tasks: TaskRecord[]) => TaskRecord[], string[] | null]>([
    ['the same records', (tasks) => tasks.map((t) => structuredClone(t)), null],
    ['one record changed', (tasks) => tasks.map((t) => (t.id === 'b' ? { ...t, title: 'B!' } : structuredClone(t))), ['b']],
    ['a tag added', (tasks) => tasks.map((t) => (t.id === 'a' ? { ...t, tags: ['x', 'y'] } : structuredClone(t))), ['a']],
    ['a key gone', (tasks) => tasks.map((t) => { const { estimatedMinutes: _, ...rest } = t; return t.id === 'c' ? rest : structuredClone(t); }), ['c']],
    ['a new record first', (tasks) => [task({ id: 'n' }), ...tasks.map((t) => structuredClone(t))], ['n']],
    ['one removed', (tasks) => tasks.filter((t) => t.id !== 'b').map((t) => structuredClone(t)), []],
    ['the order changed', (tasks) => [...tasks].reverse().map((t) => structuredClone(t)), []],
  ])('a reload bringing back %s', async (_, answer, renewed) => {
    const held = [
      task({ id: 'a', status: 'scheduled', tags: ['x'], estimatedMinutes: 5 }),
      task({ id: 'b', status: 'inbox', estimatedMinutes: 5 }),
      task({ id: 'c', status: 'scheduled', scheduledStart: at(3, 5, 10), estimatedMinutes: 5 }),
    ];
    await loaded(held);
    const before = get(store);
    let told = 0;
    const stop = store.subscribe(() => void (told += 1));
    told = 0;
    const sent = answer(held);
    bridge.handle('get_tasks', () => sent);
    await store.load();
    const after = get(store);
    stop();
    expect(after).toEqual(sent);
    if (renewed === null) {
      expect(told).toBe(0);
      expect(after).toBe(before);
      return;
    }
    expect(told).toBe(1);
    for (const t of after) {
      const old = before.find((b) => b.id === t.id);
      if (renewed.includes(t.id)) expect(t).not.toBe(old);
      else expect(t).toBe(old);
    }
  });

  it.each([
    ['fails', () => Promise.reject('database locked'), '[TaskStore] Failed to load tasks: database locked'],
    ['answers something else than a list', () => ({ id: 'x' }), '[TaskStore] Failed to load tasks: Error: the reply is not a list of tasks'],
  ])('a load that %s keeps the old list', async (_name, answer, line) => {
    await loaded([task({ id: 'a' })]);
    bridge.handle('get_tasks', answer);
    await store.load();
    expect(ids(get(store))).toEqual(['a']);
    expect(errors).toEqual([line]);
  });

  it('keeps unknown keys and drops entries that are not tasks', async () => {
    await loaded([{ ...task({ id: 'a' }), colourHint: 'teal' }, null, 7, { title: 'no id' }] as TaskRecord[]);
    expect(get(store)).toEqual([{ ...task({ id: 'a' }), colourHint: 'teal' }]);
  });
});

describe('create', () => {
  it('puts the record first and tells the main window, then the popup', async () => {
    await loaded([task({ id: 'old' })], { create_task: (args) => task({ id: 'new', title: String((args.request as { title: string }).title) }) });
    const created = await store.create({ title: 'Write', description: undefined, tags: ['x'] });
    expect(created).toEqual(task({ id: 'new', title: 'Write' }));
    expect(ids(get(store))).toEqual(['new', 'old']);
    expect(bridge.callsOf('create_task')).toEqual([{ request: { title: 'Write', tags: ['x'] } }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([notice('main'), notice('quick-access')]);
  });

  it.each(['main', 'quick-access'])('a notice that cannot reach %s is ignored', async (label) => {
    await loaded([], { create_task: () => task({ id: 'new' }) });
    bridge.handle('plugin:event|emit_to', (args) => {
      if ((args.target as { label: string }).label === label) throw 'window not found';
      return null;
    });
    expect((await store.create({ title: 'x' }))?.id).toBe('new');
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([notice('main'), notice('quick-access')]);
    expect(ids(get(store))).toEqual(['new']);
    expect(errors).toEqual([]);
  });
});

describe('update', () => {
  const original = task({
    id: 't',
    title: 'Plan',
    status: 'scheduled',
    scheduledStart: at(3, 5, 10),
    estimatedMinutes: 30,
  });

  it('shows the patch at once, then the reply, and tells both windows', async () => {
    const reply = deferred<TaskRecord>();
    await loaded([task({ id: 'other' }), original], { update_task: () => reply.promise });
    const pending = store.update('t', { title: 'Plan well', clearScheduledStart: true, dueDate: undefined });
    expect(get(store)[1]).toEqual({ ...task({ id: 't', title: 'Plan well', status: 'scheduled' }), estimatedMinutes: 30 });
    expect(bridge.callsOf('update_task')).toEqual([{ id: 't', request: { title: 'Plan well', clearScheduledStart: true } }]);

    const saved = { ...original, title: 'Plan well', scheduledStart: null, position: 3 };
    reply.resolve(saved);
    expect(await pending).toEqual(saved);
    expect(get(store)).toEqual([task({ id: 'other' }), saved]);
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([notice('main'), notice('quick-access')]);
  });

  it('shows a cleared estimate and category at once', async () => {
    const reply = deferred<TaskRecord>();
    await loaded([{ ...original, category: 'work' }], { update_task: () => reply.promise });
    const pending = store.update('t', { clearEstimatedMinutes: true, clearCategory: true });
    expect(get(store)[0]).not.toHaveProperty('estimatedMinutes');
    expect(get(store)[0]).not.toHaveProperty('category');
    expect(get(store)[0].scheduledStart).toBe(original.scheduledStart);
    reply.resolve({ ...original, estimatedMinutes: null });
    await pending;
  });

  it('a null field in the patch shows as unchanged until the reply', async () => {
    const reply = deferred<TaskRecord>();
    await loaded([original], { update_task: () => reply.promise });
    const pending = store.update('t', { scheduledStart: null, title: 'B' } as never);
    expect(get(store)).toEqual([{ ...original, title: 'B' }]);
    reply.resolve({ ...original, title: 'B' });
    await pending;
  });

  it('a failure leaves the list as it was, logs and tells nobody', async () => {
    await loaded([task({ id: 'a' }), original], { update_task: () => Promise.reject('Task not found') });
    const before = structuredClone(get(store));
    expect(await store.update('t', { status: 'done', tags: ['x'] })).toBeNull();
    expect(get(store)).toEqual(before);
    expect(errors).toEqual(['Failed to update task: Task not found']);
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([]);
  });

  it('a failure for a task the store does not hold changes nothing', async () => {
    await loaded([original], { update_task: () => Promise.reject('Task not found') });
    expect(await store.update('gone', { title: 'x' })).toBeNull();
    expect(get(store)).toEqual([original]);
  });

  it('the reply replaces what the store holds by then; a task removed meanwhile stays gone', async () => {
    const replies = [deferred<TaskRecord>(), deferred<TaskRecord>()];
    let n = 0;
    await loaded([original, task({ id: 'u' })], { update_task: () => replies[n++].promise });
    const first = store.update('t', { title: 'A' });
    const second = store.update('u', { title: 'B' });
    bridge.handle('get_tasks', () => [{ ...original, title: 'From the other window' }]);
    await store.load();

    replies[0].resolve({ ...original, title: 'A' });
    replies[1].resolve(task({ id: 'u', title: 'B' }));
    await Promise.all([first, second]);
    expect(get(store)).toEqual([{ ...original, title: 'A' }]);
  });

  it('a rollback puts back the record from before the call over a newer copy', async () => {
    const reply = deferred<TaskRecord>();
    await loaded([original], { update_task: () => reply.promise });
    const pending = store.update('t', { title: 'A' });
    bridge.handle('get_tasks', () => [{ ...original, title: 'Reloaded' }]);
    await store.load();
    reply.reject('offline');
    await pending;
    expect(get(store)).toEqual([original]);
  });

  it('complete sends status done and logs the task before and the reply after', async () => {
    const done = { ...original, status: 'done', completedAt: '2026-03-05T08:00:00+00:00' };
    await loaded([original], { update_task: () => done });
    expect(await store.complete('t')).toEqual(done);
    expect(bridge.callsOf('update_task')).toEqual([{ id: 't', request: { status: 'done' } }]);
    expect(infos).toEqual([
      ['[TaskStore] Completing task:', 'Plan', 'scheduledStart:', original.scheduledStart],
      [
        '[TaskStore] Task completed: status:',
        'done',
        'scheduledStart:',
        original.scheduledStart,
        'completedAt:',
        '2026-03-05T08:00:00+00:00',
      ],
    ]);
  });

  it('completeSubtask is the same update; a title change logs nothing', async () => {
    await loaded([task({ id: 's', parentId: 't', status: 'todo' })], {
      update_task: (args) => task({ id: String(args.id), parentId: 't', status: 'done' }),
    });
    await store.completeSubtask('s');
    await store.update('s', { title: 'x' });
    expect(bridge.callsOf('update_task').map((a) => a.request)).toEqual([{ status: 'done' }, { title: 'x' }]);
    expect(infos).toHaveLength(2);
  });
});

describe('delete and the subtask operations', () => {
  const parent = task({ id: 'p', status: 'scheduled' });
  const child = task({ id: 'c', parentId: 'p', position: 0 });

  it('delete removes the task, leaves its subtasks until the next load and tells both windows', async () => {
    await loaded([parent, child], { delete_task: () => null });
    expect(await store.delete('p')).toBe(true);
    expect(bridge.callsOf('delete_task')).toEqual([{ id: 'p' }]);
    expect(ids(get(store))).toEqual(['c']);
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([notice('main'), notice('quick-access')]);
  });

  it('added subtasks go to the end without a notice; one already held is not added twice', async () => {
    const batch = [task({ id: 's1', parentId: 'p' }), task({ id: 's2', parentId: 'p' })];
    await loaded([parent, child], {
      create_subtasks_batch: () => batch,
      create_task: () => task({ id: 'c', parentId: 'p' }),
    });
    expect(await store.addSubtasks('p', ['one', 'two'])).toEqual(batch);
    expect(ids(get(store))).toEqual(['p', 'c', 's1', 's2']);
    expect(await store.addSubtaskWithTime('p', 'again', 15)).toEqual(task({ id: 'c', parentId: 'p' }));
    expect(ids(get(store))).toEqual(['p', 'c', 's1', 's2']);

    bridge.handle('create_task', () => task({ id: 's3', parentId: 'p', estimatedMinutes: 15 }));
    await store.addSubtaskWithTime('p', 'three', 15);
    expect(ids(get(store))).toEqual(['p', 'c', 's1', 's2', 's3']);
    expect(bridge.callsOf('create_subtasks_batch')).toEqual([{ request: { parentId: 'p', titles: ['one', 'two'] } }]);
    expect(bridge.callsOf('create_task')[1]).toEqual({ request: { title: 'three', parentId: 'p', estimatedMinutes: 15 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([]);
  });

  it('reads and reorders without touching the list', async () => {
    const withSubtasks = { ...parent, subtasks: [child], subtaskProgress: { total: 1, completed: 0, percentage: 0 } };
    await loaded([parent, child], {
      reorder_subtasks: () => null,
      get_subtasks: () => [child],
      get_task_with_subtasks: () => withSubtasks,
    });
    expect(await store.reorderSubtasks('p', ['c'])).toBe(true);
    expect(await store.getSubtasks('p')).toEqual([child]);
    expect(await store.getWithSubtasks('p')).toEqual(withSubtasks);
    expect(bridge.callsOf('reorder_subtasks')).toEqual([{ request: { parentId: 'p', subtaskIds: ['c'] } }]);
    expect(bridge.callsOf('get_subtasks')).toEqual([{ parentId: 'p' }]);
    expect(bridge.callsOf('get_task_with_subtasks')).toEqual([{ id: 'p' }]);
    expect(get(store)).toEqual([parent, child]);
  });

  it.each<[string, (s: TaskStore) => Promise<unknown>, unknown, string]>([
    ['create_task', (s) => s.create({ title: 'x' }), null, 'Failed to create task: no'],
    ['delete_task', (s) => s.delete('p'), false, 'Failed to delete task: no'],
    ['get_task_with_subtasks', (s) => s.getWithSubtasks('p'), null, 'Failed to get task with subtasks: no'],
    ['create_subtasks_batch', (s) => s.addSubtasks('p', ['a']), [], 'Failed to add subtasks: no'],
    ['create_task', (s) => s.addSubtaskWithTime('p', 'a', 5), null, 'Failed to add subtask with time: no'],
    ['reorder_subtasks', (s) => s.reorderSubtasks('p', ['c']), false, 'Failed to reorder subtasks: no'],
    ['get_subtasks', (s) => s.getSubtasks('p'), [], 'Failed to get subtasks: no'],
  ])('a failing %s answers %j, logs and leaves the list', async (cmd, run, result, line) => {
    await loaded([parent, child], { [cmd]: () => Promise.reject('no') });
    expect(await run(store)).toEqual(result);
    expect(errors).toEqual([line]);
    expect(get(store)).toEqual([parent, child]);
    await vi.advanceTimersByTimeAsync(0);
    expect(emits()).toEqual([]);
  });
});
