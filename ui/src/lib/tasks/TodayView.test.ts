// The today page over the real task and occurrence stores, answered by a back end that keeps
// its tasks; the timer is a plain store the tests set.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/ipc/commands/tasks';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createOccurrenceStore } from '$lib/stores/recurring';
import { createTaskStore, type TaskStore } from '$lib/stores/tasks';
import { emptyTimerState, type TimerStoreState } from '$lib/stores/timer';
import { tickPatch } from './pages';
import { fakeContext } from './testing/context';
import { taskBackend } from './testing/task-backend';
import type { TodayStores } from './today';
import TodayView from './TodayView.svelte';

// Monday 15 December 2025, 10:00 local time.
const NOW = new Date(2025, 11, 15, 10, 0);
const at = (day: number, hour: number, minute = 0) => new Date(2025, 11, day, hour, minute).toISOString();

let bridge: FakeBridge;
let store: TaskStore;
let toasts: NotificationStore;
let timer: ReturnType<typeof writable<TimerStoreState>>;
let activeTaskId: ReturnType<typeof writable<string | null>>;
let tracked: unknown[][];

async function show(tasks: TaskRecord[], handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const backend = taskBackend(tasks, () => new Date());
  bridge = installFakeBridge({
    handlers: { get_settings: () => ({ ...DEFAULT_SETTINGS, use24HourTime: true }), ...backend.handlers, ...handlers },
  });
  await settingsStore.load();
  store = createTaskStore({ broadcast: () => Promise.resolve(), clock: () => new Date() });
  await store.load();
  toasts = createNotifications();
  timer = writable(emptyTimerState());
  activeTaskId = writable(null);
  tracked = [];
  const stores: TodayStores = {
    tasks: store,
    timer: { subscribe: timer.subscribe, activeTaskId },
    occurrences: createOccurrenceStore(),
    stats: writable({ currentStreakDays: 3 }),
    trackTaskComplete: (...args) => void tracked.push(args),
    notify: (action) => void toasts.error(action),
  };
  const context = fakeContext();
  render(TodayView, { props: { context, stores } });
  return context;
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const bucket = (name: string) => screen.getByRole('region', { name });
const row = (title: string) => screen.getByRole('button', { name: new RegExp(`^${title}[,.]`) });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the day plan', () => {
  it('puts each start in its bucket, a 02:00 start tomorrow still in today', async () => {
    await show([
      task({ id: 'a', title: 'Noon', status: 'scheduled', scheduledStart: at(15, 12) }),
      task({ id: 'b', title: 'Late afternoon', status: 'scheduled', scheduledStart: at(15, 16, 59) }),
      task({ id: 'c', title: 'Five', status: 'scheduled', scheduledStart: at(15, 17) }),
      task({ id: 'd', title: 'Small hours', status: 'scheduled', scheduledStart: at(16, 2) }),
    ]);
    const afternoon = within(bucket('Afternoon'));
    expect(afternoon.getByText('· 12 to 5')).toBeTruthy();
    expect(afternoon.getByText('Noon')).toBeTruthy();
    expect(afternoon.getByText('Late afternoon')).toBeTruthy();
    expect(afternoon.getByText('2 scheduled')).toBeTruthy();
    expect(within(bucket('Evening')).getByText('Five')).toBeTruthy();
    expect(within(bucket('Evening')).getByText('· after 5')).toBeTruthy();
    expect(within(bucket('Morning')).getByText('Small hours')).toBeTruthy();
    expect(screen.queryByText('Nothing on today yet')).toBeNull();
  });

  it.each<[string, Partial<TaskRecord>, string, string]>([
    ['ten minutes', { estimatedMinutes: 10 }, '30 MIN', 'TINY'],
    ['ninety minutes', { estimatedMinutes: 90 }, '1 HR 30 MIN', '1 HR 30 MIN'],
    ['no estimate', {}, '30 MIN', '30 MIN'],
    ['two hours', { estimatedMinutes: 120 }, '2 HR', '2 HR'],
    ['done at 09:41', { status: 'done', completedAt: at(15, 9, 41), estimatedMinutes: 45 }, '45 MIN', 'DONE 09:41'],
  ])('writes %s under the time and as the status', async (_, fields, under, status) => {
    await show([task({ id: 'a', title: 'Row', status: 'scheduled', scheduledStart: at(15, 9), ...fields })]);
    const r = within(row('Row'));
    expect(r.getByText('09:00')).toBeTruthy();
    const texts = r.getAllByText(/MIN|HR|TINY|DONE/).map((e) => e.textContent);
    if (under === status) expect(texts).toEqual([under, status]);
    else expect(texts).toContain(status);
    if (fields.estimatedMinutes === 10) expect(texts).toContain('10 MIN');
  });

  it('counts down the running task and opens its editor instead of starting it', async () => {
    const context = await show([
      task({ id: 'a', title: 'Running', status: 'in_progress', scheduledStart: at(15, 9, 30) }),
      task({ id: 'b', title: 'Waiting', status: 'scheduled', scheduledStart: at(15, 11) }),
    ]);
    activeTaskId.set('a');
    timer.set({ ...emptyTimerState(), targetDurationSeconds: 90 * 60, elapsedSeconds: 5 });
    await flush();
    expect(within(row('Running')).getByText('89:55 LEFT')).toBeTruthy();
    expect(within(row('Running')).getByLabelText('Currently active').textContent).toBe('NOW');
    await fireEvent.click(row('Running'));
    expect(context.handleTaskEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    await fireEvent.keyDown(row('Waiting'), { key: 'Enter' });
    expect(context.handleBlockClick).toHaveBeenCalledWith({ taskId: 'b' });
  });

  it('ticks a row done with its minutes and reports the completion', async () => {
    await show([task({ id: 'a', title: 'Row', status: 'scheduled', scheduledStart: at(15, 9), estimatedMinutes: 20, category: 'work' })]);
    await fireEvent.click(within(row('Row')).getByRole('checkbox', { name: 'Mark done' }));
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'update_task')?.args).toEqual({
      id: 'a',
      request: { status: 'done', actualMinutes: 20 },
    });
    expect(tracked).toEqual([[3, 'a', 'work']]);
    expect(within(row('Row')).getByRole('checkbox', { name: 'Mark not done' })).toBeTruthy();
    expect(screen.getByText('Look at you go.')).toBeTruthy();
  });

  it.each<[string, Partial<TaskRecord>, Record<string, unknown>]>([
    ['a done task without start goes back to the inbox', { status: 'done' }, { status: 'inbox' }],
    ['a done task with a start goes back to scheduled', { status: 'done', scheduledStart: at(15, 9) }, { status: 'scheduled' }],
    ['actual minutes win over the estimate', { status: 'scheduled', actualMinutes: 5, estimatedMinutes: 20 }, { status: 'done', actualMinutes: 5 }],
    ['without either it counts 30', { status: 'scheduled' }, { status: 'done', actualMinutes: 30 }],
  ])('%s', (_, fields, patch) => {
    expect(tickPatch(task({ id: 'a', ...fields }))).toEqual(patch);
  });
});

describe('quick add', () => {
  const field = () => screen.getByPlaceholderText('Add a task...') as HTMLInputElement;

  it('suggests the category from the text, creates, clears and keeps the focus', async () => {
    await show([]);
    expect(screen.getByText('Nothing on today yet')).toBeTruthy();
    await fireEvent.input(field(), { target: { value: 'Call Mom' } });
    expect(screen.getByText('Social')).toBeTruthy();
    await fireEvent.keyDown(field(), { key: 'Enter' });
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'create_task')?.args).toEqual({
      request: { title: 'Call Mom', category: 'social' },
    });
    expect(field().value).toBe('');
    expect(document.activeElement).toBe(field());
    expect(within(screen.getByRole('region', { name: 'Inbox' })).getByText('Call Mom')).toBeTruthy();
  });

  it('a picked category stays while the text changes; Escape clears both', async () => {
    await show([]);
    await fireEvent.click(screen.getByTitle('Pick a category'));
    await fireEvent.click(screen.getByRole('radio', { name: /Work/ }));
    await fireEvent.input(field(), { target: { value: 'Call Mom' } });
    expect(document.querySelector('.chosen')?.textContent).toBe('Work');
    await fireEvent.keyDown(field(), { key: 'Escape' });
    expect(document.querySelector('.chosen')).toBeNull();
    expect(field().value).toBe('');
    expect(screen.queryByText('Pick a category', { selector: 'p' })).toBeNull();
  });

  it('a failed create says so and keeps the text and the category', async () => {
    await show([], { create_task: () => Promise.reject('disk full') });
    await fireEvent.input(field(), { target: { value: 'Call Mom' } });
    await fireEvent.keyDown(field(), { key: 'Enter' });
    await flush();
    expect(get(toasts.list).map((t) => t.message)).toEqual(["Couldn't create task. Try again?"]);
    expect(field().value).toBe('Call Mom');
    expect(screen.getByText('Social')).toBeTruthy();
    expect(document.activeElement).toBe(field());
  });
});

describe('the rest of the page', () => {
  it('offers the cascade and the capture', async () => {
    const offer = writable<{ delayMs: number } | null>({ delayMs: 600_000 });
    const backend = taskBackend([]);
    bridge = installFakeBridge({ handlers: { get_settings: () => DEFAULT_SETTINGS, ...backend.handlers } });
    const context = fakeContext({ cascadeOffer: offer });
    render(TodayView, { props: { context } });
    await fireEvent.click(screen.getByRole('button', { name: 'Shift my day' }));
    expect(context.acceptCascadeOffer).toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: /Quick capture/ }));
    expect(context.triggerCapture).toHaveBeenCalled();
    offer.set(null);
    await flush();
    expect(screen.queryByText(/Started late/)).toBeNull();
  });
});
