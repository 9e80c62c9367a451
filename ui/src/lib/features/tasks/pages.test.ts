// The week and all-tasks views over the real task store, answered by a back end that keeps its
// tasks; the layout's minute clock is a store the tests set.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createTaskStore } from '$lib/features/tasks/store';
import AllTasksView from './AllTasksView.svelte';
import { filterAllTasks, filterCategoriesOf } from './pages';
import { fakeContext } from './testing/context';
import { taskBackend } from './testing/task-backend';
import WeekView from './WeekView.svelte';

const at = (day: number, hour: number, minute = 0) => new Date(2025, 11, day, hour, minute).toISOString();

let bridge: FakeBridge;

async function stores(tasks: TaskRecord[], now: Date) {
  vi.setSystemTime(now);
  bridge = installFakeBridge({ handlers: { get_settings: () => DEFAULT_SETTINGS, ...taskBackend(tasks).handlers } });
  await settingsStore.load();
  const store = createTaskStore({ broadcast: () => Promise.resolve(), clock: () => now });
  await store.load();
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the week', () => {
  async function show(now: Date, tasks: TaskRecord[] = []) {
    const store = await stores(tasks, now);
    const context = fakeContext({ currentTime: readable(now) });
    render(WeekView, { props: { context, upcomingByDate: store.upcomingByDate, upcomingPending: readable([]) } });
    return context;
  }
  const cards = () => screen.getAllByRole('region');

  it('on Monday 15 December starts with Tomorrow, then Wed 17 Dec', async () => {
    const context = await show(new Date(2025, 11, 15, 10, 0));
    expect(cards().map((c) => c.getAttribute('aria-label')).slice(0, 2)).toEqual(['Tomorrow', 'Wed 17 Dec']);
    expect(cards()).toHaveLength(7);
    await fireEvent.click(screen.getByRole('button', { name: 'Add task for Tomorrow' }));
    expect(context.handleCreateTaskForDate).toHaveBeenCalledWith('2025-12-16');
  });

  it('on Sunday 14 December labels the second card Tue 16 Dec', async () => {
    await show(new Date(2025, 11, 14, 10, 0));
    expect(screen.getByRole('button', { name: 'Add task for Tue 16 Dec' })).toBeTruthy();
  });

  it('keeps a 02:00 start tomorrow off the cards: it belongs to today', async () => {
    await show(new Date(2025, 11, 15, 10, 0), [
      task({ id: 'a', title: 'Small hours', status: 'scheduled', scheduledStart: at(16, 2) }),
      task({ id: 'b', title: 'Tomorrow noon', status: 'scheduled', scheduledStart: at(16, 12) }),
    ]);
    const tomorrow = within(cards()[0]);
    expect(tomorrow.getByText('Tomorrow noon')).toBeTruthy();
    expect(screen.queryByText('Small hours')).toBeNull();
    expect(within(cards()[1]).getByText('No tasks')).toBeTruthy();
  });

  it('its cards take their subtasks from the store, reading none of their own', async () => {
    const now = new Date(2025, 11, 15, 10, 0);
    const store = await stores([
      task({ id: 'p', title: 'Pack', status: 'scheduled', scheduledStart: at(16, 12) }),
      task({ id: 's1', title: 'Socks', parentId: 'p', status: 'done', position: 0 }),
      task({ id: 's2', title: 'Shirts', parentId: 'p', status: 'inbox', position: 1 }),
    ], now);
    render(WeekView, { props: { context: fakeContext({ currentTime: readable(now) }), upcomingByDate: store.upcomingByDate,
      upcomingPending: readable([]), subtasks: store.subtasksByParent } });
    await vi.advanceTimersByTimeAsync(0);
    expect(within(cards()[0]).getByRole('button', { name: 'Toggle subtasks' }).textContent).toContain('1/2');
    expect(bridge.callsOf('get_task_with_subtasks')).toEqual([]);
    expect(bridge.callsOf('get_subtasks')).toEqual([]);
  });
});

describe('the order of a list', () => {
  it('is the same whatever order the tasks arrive in: ties go by id', () => {
    const same = { status: 'inbox', scheduledStart: at(16, 9), position: 0 };
    const tasks = [task({ id: 'c', ...same }), task({ id: 'a', ...same }), task({ id: 'b', ...same })];
    const ids = (list: TaskRecord[]) => filterAllTasks(list, 'all', null, '').map((t) => t.id);
    expect(ids(tasks)).toEqual(['a', 'b', 'c']);
    expect(ids([...tasks].reverse())).toEqual(['a', 'b', 'c']);
  });
});

describe('all tasks', () => {
  const list = [
    task({ id: 'a', title: 'Quarterly Report', status: 'inbox', category: 'learning' }),
    task({ id: 'b', title: 'Email Sam', description: 'send the REPORT draft', status: 'scheduled', scheduledStart: at(16, 9), category: 'health' }),
    task({ id: 'c', title: 'Report card', status: 'done', scheduledStart: at(14, 9), category: 'work' }),
    task({ id: 'd', title: 'Stretch', status: 'in_progress', scheduledStart: at(15, 8), category: 'health' }),
    task({ id: 'e', title: 'Reading', status: 'inbox', category: 'work' }),
  ];

  async function show(categoryParam: string | null = null) {
    const store = await stores(list, new Date(2025, 11, 15, 10, 0));
    const scroller = document.body.appendChild(document.createElement('div'));
    scroller.style.overflowY = 'auto';
    render(AllTasksView, { target: scroller, props: { context: fakeContext(), categoryParam, changes: store } });
    await vi.advanceTimersByTimeAsync(0);
  }
  const titles = () => screen.queryAllByRole('article').map((a) => a.getAttribute('aria-label'));

  it('searches title and description in any case, not the category', async () => {
    await show();
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: '  report ' } });
    expect(titles()).toEqual(['Email Sam', 'Quarterly Report', 'Report card']);
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: 'learning' } });
    expect(titles()).toEqual([]);
    expect(screen.getByText('Nothing in this view. Try a different filter.')).toBeTruthy();
  });

  it('announces the count at once while the search is empty, else after 250 ms', async () => {
    await show();
    const status = () => screen.getByRole('status').textContent;
    expect(status()).toBe('5 tasks shown');
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: 'stretch' } });
    expect(status()).toBe('5 tasks shown');
    await vi.advanceTimersByTimeAsync(250);
    expect(status()).toBe('1 task shown');
  });

  it('offers the categories the tasks have, in their order, and the address chooses one', async () => {
    await show('health');
    expect(titles()).toEqual(['Stretch', 'Email Sam']);
    const chips = within(screen.getByRole('group', { name: 'Filter by category' }));
    expect(chips.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['All', 'Work', 'Learning', 'Health']);
    expect(chips.getByRole('button', { pressed: true }).textContent?.trim()).toBe('Health');
  });

  it('offers a category the build does not know by its key, after the known ones', () => {
    const tasks = [
      task({ id: 'x', category: 'juggling' }),
      task({ id: 'y', category: 'exercise' }),
      task({ id: 'z', category: 'exercise', parentId: 'y' }),
      task({ id: 's', category: 'selfcare', parentId: 'y' }),
    ];
    expect(filterCategoriesOf(tasks)).toEqual(['exercise', 'juggling']);
  });

  it('"Scheduled" takes tasks in progress too', async () => {
    await show();
    await fireEvent.click(screen.getByRole('button', { name: 'Scheduled' }));
    expect(titles()).toEqual(['Stretch', 'Email Sam']);
  });

  it('an unknown category lists nothing', () => {
    expect(filterAllTasks(list, 'all', 'nonsense', '')).toEqual([]);
  });
});
