// The card over the real task, statistics, celebration and recurring stores, each talking to a
// fake bridge; fake timers stand in for the clock.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { defaultInvoker } from '$lib/ipc/invoker';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { createBlockTypeStore } from '$lib/features/tasks/block-types';
import { createCelebrationStore, type CelebrationStore } from '$lib/features/celebration/store';
import { createOccurrenceStore, createRecurringTaskStore, type OccurrenceStore } from '$lib/features/recurring/store';
import { createStatsStore } from '$lib/features/stats/store';
import { createTaskStore } from '$lib/features/tasks/store';
import { todayLocalDate } from '$lib/util/time';
import type { CardStores } from './card';
import TaskCard from './TaskCard.svelte';

// Thursday 5 March 2026, 10:00 local time.
const NOW = new Date(2026, 2, 5, 10, 0);
const local = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute).toISOString();

const task = (fields: Partial<TaskRecord> = {}): TaskRecord => ({
  id: 't1',
  title: 'Write the report',
  status: 'scheduled',
  createdAt: '2026-03-01T08:00:00+00:00',
  ...fields,
});
const sub = (id: string, estimatedMinutes: number | null, status = 'todo'): TaskRecord =>
  task({ id, title: `Step ${id}`, parentId: 't1', estimatedMinutes, status });

let bridge: FakeBridge;
let stores: CardStores;
let celebration: CelebrationStore;
let occurrences: OccurrenceStore;
let toasts: NotificationStore;
let celebrated: [string, number][];

async function setup(handlers: Record<string, CommandHandler> = {}, settings: Record<string, unknown> = {}) {
  bridge = installFakeBridge({
    handlers: {
      get_settings: () => ({ ...DEFAULT_SETTINGS, ...settings }),
      get_task_with_subtasks: ({ id }) => ({
        ...task({ id: String(id) }),
        subtasks: [],
        subtaskProgress: { total: 0, completed: 0, percentage: 0 },
      }),
      update_task: ({ id, request }) => task({ id: String(id), ...(request as object) }),
      delete_task: () => null,
      get_user_stats: () => ({ points: 10 }),
      ...handlers,
    },
  });
  await settingsStore.load();
  celebration = createCelebrationStore({ rng: () => 0, audio: () => { throw new Error('silent'); }, confetti: () => {} });
  celebrated = [];
  vi.spyOn(celebration, 'celebrate').mockImplementation((kind, points) => void celebrated.push([kind, points]));
  toasts = createNotifications();
  occurrences = createOccurrenceStore();
  stores = {
    tasks: createTaskStore(),
    stats: createStatsStore(),
    celebration,
    recurring: createRecurringTaskStore({ occurrences }),
    occurrences,
    blockTypes: createBlockTypeStore({ storage: null }),
    notify: (action, error) => void toasts.error(action, error),
    call: defaultInvoker,
    clock: () => new Date(),
  };
}

function show(shown: TaskRecord, props: Record<string, unknown> = {}) {
  return render(TaskCard, { task: shown, stores, ...props });
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:') && c !== 'get_settings');
const toastTexts = () => get(toasts.list).map((t) => t.message);
const checkbox = () => screen.getAllByRole('checkbox')[0];

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the checkbox', () => {
  it.each<[string, Partial<TaskRecord>, string | null, boolean]>([
    ['unstarted and unplanned', {}, "This task hasn't been started yet", false],
    ['unstarted, planned for later today', { scheduledStart: local(5, 15) }, "This task hasn't been started yet", false],
    ['unstarted with 0 actual minutes, tomorrow', { actualMinutes: 0, scheduledStart: local(6, 9) }, "This task hasn't been started yet", false],
    ['worked on for 5 minutes', { actualMinutes: 5 }, null, true],
    ['worked on, and its time has passed', { actualMinutes: 5, scheduledStart: local(5, 8) }, null, true],
    ['unstarted, its time has passed', { scheduledStart: local(5, 8) }, "This task's scheduled time has passed", false],
    ['done', { status: 'done' }, null, false],
  ])('%s', async (_name, fields, prompt, completes) => {
    await setup();
    show(task(fields));
    await flush();
    await fireEvent.click(checkbox());
    await flush();
    if (prompt) expect(screen.getByRole('alertdialog', { name: prompt })).toBeTruthy();
    else expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(bridge.callsOf('update_task')).toEqual(completes ? [{ id: 't1', request: { status: 'done' } }] : []);
    expect(celebrated).toEqual(completes ? [['task', 10]] : []);
    expect(bridge.callsOf('get_user_stats')).toHaveLength(completes ? 1 : 0);
  });

  it("a done task's checkbox reads \"Mark incomplete\"; an open one \"Mark complete\"", async () => {
    await setup();
    const { unmount } = show(task({ status: 'done' }));
    expect(checkbox().getAttribute('aria-label')).toBe('Mark incomplete');
    expect(checkbox().getAttribute('aria-checked')).toBe('true');
    unmount();
    show(task());
    expect(checkbox().getAttribute('aria-label')).toBe('Mark complete');
  });

  it('the unstarted prompt offers no way to mark the task done; Start focus closes it and starts', async () => {
    await setup();
    const onStartFocus = vi.fn();
    show(task(), { onStartFocus });
    await fireEvent.click(checkbox());
    const prompt = screen.getByRole('alertdialog');
    expect(within(prompt).getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Delete', 'Start focus']);
    expect(within(prompt).getByText('Start a focus session or remove it?')).toBeTruthy();
    await fireEvent.click(within(prompt).getByText('Start focus'));
    expect(onStartFocus).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a past task offers Done anyway, which completes it, and Start now', async () => {
    await setup();
    show(task({ scheduledStart: local(5, 8) }), { onStartFocus: vi.fn() });
    await fireEvent.click(checkbox());
    const prompt = screen.getByRole('alertdialog');
    expect(within(prompt).getByText('Reschedule it for now, mark it done anyway, or remove it?')).toBeTruthy();
    expect(within(prompt).getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Delete', 'Done anyway', 'Start now']);
    await fireEvent.click(within(prompt).getByText('Done anyway'));
    await flush();
    expect(bridge.callsOf('update_task')).toEqual([{ id: 't1', request: { status: 'done' } }]);
    expect(celebrated).toEqual([['task', 10]]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it("the prompt's Delete removes the task", async () => {
    await setup();
    show(task());
    await fireEvent.click(checkbox());
    await fireEvent.click(within(screen.getByRole('alertdialog')).getByText('Delete'));
    await flush();
    expect(bridge.callsOf('delete_task')).toEqual([{ id: 't1' }]);
  });

  it('a failed completion shows the error toast and celebrates nothing', async () => {
    await setup({ update_task: () => Promise.reject('database locked') });
    show(task({ actualMinutes: 5 }));
    await fireEvent.click(checkbox());
    await flush();
    expect(toastTexts()).toEqual(["Couldn't complete task. Try again?"]);
    expect(celebrated).toEqual([]);
    expect((checkbox() as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('what the card shows', () => {
  it('a subtask card has no counter, no set-up link and no Make recurring', async () => {
    await setup();
    show(task({ parentId: 'p1', status: 'inbox' }), { onEdit: vi.fn() });
    await flush();
    expect(screen.queryByLabelText('Toggle subtasks')).toBeNull();
    expect(screen.queryByText('Set up this task')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Make recurring' })).toBeNull();
    expect(bridge.callsOf('get_task_with_subtasks')).toEqual([]);
  });

  it('an inbox task without a start offers Set up this task, which edits it', async () => {
    await setup();
    const onEdit = vi.fn();
    show(task({ status: 'inbox' }), { onEdit });
    await fireEvent.click(screen.getByText('Set up this task'));
    expect(onEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }));
  });

  it.each([
    ['nothing set', {}, [], true],
    ['a category and an estimate, no subtasks', { category: 'work', estimatedMinutes: 20 }, [], true],
    ['subtasks and an estimate, no category', { estimatedMinutes: 20 }, ['s1'], true],
    ['a category and subtasks, no estimate', { category: 'work' }, ['s1'], true],
    ['a category, an estimate and subtasks', { category: 'work', estimatedMinutes: 20 }, ['s1'], false],
  ])('an inbox task with %s offers the set-up: %s', async (_name, fields, subtaskIds, offered) => {
    await setup({
      get_task_with_subtasks: () => ({
        ...task({ status: 'inbox', ...fields }),
        subtasks: subtaskIds.map((id) => task({ id, parentId: 't1', status: 'todo' })),
        subtaskProgress: { completed: 0, total: subtaskIds.length, percentage: 0 },
      }),
    });
    show(task({ status: 'inbox', ...fields }), { onEdit: vi.fn() });
    await flush();
    expect(screen.queryByText('Set up this task') !== null).toBe(offered);
  });

  it('markers and block names are no pills; the recurring marker shows the mark', async () => {
    await setup();
    show(task({ tags: ['__recurring', '__block_type_focus__', 'block:x', 'errands'] }));
    expect(screen.getByAltText('Recurring task').getAttribute('title')).toBe('Recurring task');
    const pills = document.querySelectorAll('.pill');
    expect([...pills].map((p) => p.textContent)).toEqual(['errands']);
    expect(screen.queryByText(/^\+/)).toBeNull();
  });

  it('shows the first two visible tags and counts the others', async () => {
    await setup();
    show(task({ tags: ['a', '__parking_lot__', 'b', 'c', 'd'] }));
    expect([...document.querySelectorAll('.pill')].map((p) => p.textContent)).toEqual(['a', 'b']);
    expect(screen.getByText('+2')).toBeTruthy();
  });

  it.each<[string, Partial<TaskRecord>, boolean, Record<string, unknown>, string[]]>([
    ['tomorrow at 09:00 without estimate, 12-hour', { scheduledStart: local(6, 9) }, true, { use24HourTime: false }, ['Fri 6 Mar', '9:00 AM to 9:30 AM']],
    ['today at 14:00 for 45 minutes, 24-hour', { scheduledStart: local(5, 14), estimatedMinutes: 45 }, true, {}, ['14:00 to 14:45']],
    ['the schedule hidden: the estimate', { scheduledStart: local(6, 9), estimatedMinutes: 90 }, false, {}, ['1h 30m']],
    ['unplanned with an estimate', { estimatedMinutes: 25 }, true, {}, ['25m']],
  ])('the meta row: %s', async (_name, fields, showSchedule, settings, texts) => {
    await setup({}, settings);
    show(task(fields), { showSchedule });
    const meta = document.querySelector('.meta');
    expect([...(meta?.querySelectorAll('.date, .range') ?? [])].map((e) => e.textContent)).toEqual(texts);
  });

  // Every card of the list gets the one running span; only its own task draws it.
  it.each<[string, Partial<TaskRecord>, boolean, string, number, string[]]>([
    ['its task, planned otherwise', { scheduledStart: local(5, 14), estimatedMinutes: 45 }, true, 't1', 1, ['15:43 to 15:44']],
    ['its task, unplanned', {}, true, 't1', 15, ['15:43 to 15:58']],
    ['its task, the schedule hidden', { scheduledStart: local(5, 14), estimatedMinutes: 45 }, false, 't1', 15, ['15m']],
    ['another task', { scheduledStart: local(5, 14), estimatedMinutes: 45 }, true, 'other', 1, ['14:00 to 14:45']],
  ])('a running session on %s', async (_name, fields, showSchedule, taskId, minutes, texts) => {
    await setup();
    const start = new Date(local(5, 15, 43));
    const running = {
      taskId,
      start: start.toISOString(),
      end: new Date(start.getTime() + minutes * 60_000).toISOString(),
    };
    show(task({ id: 't1', ...fields }), { showSchedule, running });
    const meta = document.querySelector('.meta');
    expect([...(meta?.querySelectorAll('.date, .range') ?? [])].map((e) => e.textContent)).toEqual(texts);
  });

  it('asks for the category icon at 48 px and shows it at 32 by 32', async () => {
    await setup();
    show(task({ category: 'selfcare' }));
    const icon = screen.getByAltText('Self-care') as HTMLImageElement;
    expect(icon.getAttribute('src')).toContain('@48.png');
    expect([icon.getAttribute('width'), icon.getAttribute('height')]).toEqual(['32', '32']);
    expect(screen.getByText('Self-care')).toBeTruthy();
  });

  it('renders titles, descriptions and tags as text', async () => {
    await setup();
    show(task({ title: '<b>bold</b>', description: '<img src=x onerror=alert(1)>', tags: ['<i>x</i>'] }));
    expect(screen.getByText('<b>bold</b>')).toBeTruthy();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('b, i, img[src="x"]')).toBeNull();
  });

  it.each<[string, Partial<TaskRecord>, string[]]>([
    ['an open unplanned task', {}, ['Start focus session', 'Schedule task', 'Make recurring', 'Edit task', 'Delete task']],
    ['a past task', { scheduledStart: local(5, 8) }, ['Make recurring', 'Edit task', 'Delete task']],
    ['a done task', { status: 'done' }, ['Edit task', 'Delete task']],
  ])('the actions of %s', async (_name, fields, labels) => {
    await setup();
    show(task(fields), { onEdit: vi.fn(), onSchedule: vi.fn(), onStartFocus: vi.fn() });
    const actions = [...document.querySelectorAll('.actions button')].map((b) => b.getAttribute('aria-label'));
    expect(actions).toEqual(labels);
  });

  it('Delete task asks first; Delete removes it, Cancel keeps it', async () => {
    await setup();
    show(task());
    await fireEvent.click(screen.getByRole('button', { name: 'Delete task' }));
    const confirm = screen.getByRole('alertdialog', { name: 'Delete this task?' });
    expect(within(confirm).getByText('This action cannot be undone.')).toBeTruthy();
    await fireEvent.click(within(confirm).getByText('Cancel'));
    expect(bridge.callsOf('delete_task')).toEqual([]);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete task' }));
    await fireEvent.click(within(screen.getByRole('alertdialog')).getByText('Delete'));
    await flush();
    expect(bridge.callsOf('delete_task')).toEqual([{ id: 't1' }]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it("drags the task's id as text, to be moved", async () => {
    await setup();
    show(task());
    const data = new Map<string, string>();
    const dataTransfer = { setData: (type: string, value: string) => data.set(type, value), effectAllowed: 'all' };
    const card = screen.getByRole('article', { name: 'Write the report' });
    expect(card.getAttribute('draggable')).toBe('true');
    await fireEvent.dragStart(card, { dataTransfer });
    expect(data.get('text/plain')).toBe('t1');
    expect(dataTransfer.effectAllowed).toBe('move');
  });
});

describe('Make recurring', () => {
  const TODAY = todayLocalDate(NOW);
  const created = {
    rule: { id: 'r1', taskTemplateId: 'tpl', frequency: 'daily', interval: 1, startDate: TODAY, createdAt: '', isActive: true },
    template: task({ id: 'tpl', tags: ['__recurring'] }),
  };

  async function open(shown: TaskRecord, handlers: Record<string, CommandHandler> = {}) {
    await setup({
      create_recurring_task: () => created,
      get_recurring_tasks: () => [created],
      get_tasks: () => [created.template],
      get_recurring_occurrences: () => [],
      ...handlers,
    });
    show(shown);
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Make recurring' }));
    const section = screen.getByRole('region', { name: 'Make recurring' });
    const button = within(section).getAllByRole('button').find((b) => b.textContent?.trim() === 'Make recurring')!;
    return { section, button: button as HTMLButtonElement };
  }

  it('stays disabled while nothing is chosen although Daily shows; the interval alone enables a daily rule', async () => {
    const { section, button } = await open(task({ title: 'Stretch' }));
    expect(within(section).getByText('Make "Stretch" recurring')).toBeTruthy();
    expect((within(section).getByRole('radio', { name: 'Daily' }) as HTMLInputElement).checked).toBe(true);
    expect(button.disabled).toBe(true);

    await fireEvent.input(within(section).getByLabelText('Every'), { target: { value: '2' } });
    expect(button.disabled).toBe(false);
    await fireEvent.click(button);
    await flush();
    expect(bridge.callsOf('create_recurring_task')).toEqual([
      { request: { title: 'Stretch', frequency: 'daily', interval: 2, startDate: TODAY } },
    ]);
  });

  it('creates, reloads the active rules, loads 30 days, deletes the task and closes, in that order', async () => {
    const { button, section } = await open(task({ estimatedMinutes: 25, tags: ['errands'], category: 'errands' }));
    await fireEvent.click(within(section).getByText('1h'));
    await fireEvent.click(button);
    await flush();
    const thirty = new Date(NOW.getTime() + 30 * 24 * 3600 * 1000);
    expect(commands().filter((c) => c !== 'get_task_with_subtasks')).toEqual([
      'create_recurring_task',
      'get_recurring_tasks',
      'get_recurring_occurrences',
      'delete_task',
      'get_tasks',
      'get_task_page',
    ]);
    expect(bridge.callsOf('create_recurring_task')[0].request).toMatchObject({
      durationMinutes: 25,
      tags: ['errands'],
      category: 'errands',
    });
    expect(bridge.callsOf('get_recurring_tasks')).toEqual([{ activeOnly: true }]);
    expect(bridge.callsOf('get_recurring_occurrences')).toEqual([{ start: TODAY, end: todayLocalDate(thirty) }]);
    expect(bridge.callsOf('delete_task')).toEqual([{ id: 't1' }]);
    expect(screen.queryByRole('region', { name: 'Make recurring' })).toBeNull();
  });

  it('reads "Creating..." and is disabled, with Cancel, while the rule is being made', async () => {
    let finish!: (value: unknown) => void;
    const { button, section } = await open(task(), {
      create_recurring_task: () => new Promise((resolve) => (finish = resolve)),
    });
    await fireEvent.click(within(section).getByText('15m'));
    await fireEvent.click(button);
    await flush();
    expect(button.textContent?.trim()).toBe('Creating...');
    expect(button.disabled).toBe(true);
    expect((within(section).getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    finish(created);
    await flush();
    expect(bridge.callsOf('delete_task')).toHaveLength(1);
  });

  it("a refused create shows the back end's text and keeps the section open with its choice", async () => {
    const { button, section } = await open(task(), {
      create_recurring_task: () => Promise.reject('Invalid args `request` for command `create_recurring_task`'),
    });
    await fireEvent.click(within(section).getByRole('radio', { name: 'Weekly' }));
    await fireEvent.click(button);
    await flush();
    expect(toastTexts()).toEqual([
      "Couldn't create recurring task: Invalid args `request` for command `create_recurring_task`",
    ]);
    expect(commands().filter((c) => c !== 'get_task_with_subtasks')).toEqual(['create_recurring_task']);
    expect(screen.getByRole('region', { name: 'Make recurring' })).toBeTruthy();
    expect((within(section).getByRole('radio', { name: 'Weekly' }) as HTMLInputElement).checked).toBe(true);
    expect(button.disabled).toBe(false);
    expect(button.textContent?.trim()).toBe('Make recurring');
  });

  it('a failed delete after the create still closes the section; the task stays, and the user is told', async () => {
    const { button, section } = await open(task(), { delete_task: () => Promise.reject('database locked') });
    await fireEvent.click(within(section).getByText('30m'));
    await fireEvent.click(button);
    await flush();
    // Otherwise the task would show beside its own series with no word why.
    expect(toastTexts()).toEqual(["Couldn't remove the task made recurring. Try again?"]);
    expect(screen.queryByRole('region', { name: 'Make recurring' })).toBeNull();
  });

  it('Cancel closes the section and forgets the choice', async () => {
    const { section } = await open(task());
    await fireEvent.click(within(section).getByText('30m'));
    await fireEvent.click(within(section).getByText('Cancel'));
    expect(screen.queryByRole('region', { name: 'Make recurring' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Make recurring' }));
    const again = screen.getByRole('region', { name: 'Make recurring' });
    const button = within(again).getAllByRole('button').find((b) => b.textContent?.trim() === 'Make recurring') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
  });
});

describe('subtasks', () => {
  function withSubtasks(subtasks: TaskRecord[], parent: Partial<TaskRecord> = {}): Record<string, CommandHandler> {
    const completed = subtasks.filter((s) => s.status === 'done').length;
    return {
      get_task_with_subtasks: () => ({
        ...task(parent),
        subtasks,
        subtaskProgress: { total: subtasks.length, completed, percentage: Math.round((completed / subtasks.length) * 100) },
      }),
    };
  }

  async function expand() {
    await flush();
    await fireEvent.click(screen.getByLabelText('Toggle subtasks'));
    await flush();
  }

  it.each<[string, (number | null)[], number | null, number[]]>([
    ['10, 20 and 0 leave the estimate alone', [10, 20, 0], 60, []],
    ['10, 20 and none leave the estimate alone', [10, 20, null], 60, []],
    ['10, 20 and 15 set it to 45', [10, 20, 15], 60, [45]],
    ['a sum equal to the estimate changes nothing', [10, 20, 15], 45, []],
  ])('estimates %s', async (_name, estimates, parentEstimate, updates) => {
    await setup(withSubtasks(estimates.map((m, i) => sub(`s${i}`, m)), { estimatedMinutes: parentEstimate }));
    show(task({ estimatedMinutes: parentEstimate }));
    await expand();
    expect(bridge.callsOf('update_task')).toEqual(updates.map((m) => ({ id: 't1', request: { estimatedMinutes: m } })));
  });

  it('the counter and progress bar count the done subtasks and their minutes', async () => {
    await setup(withSubtasks([sub('a', 10, 'done'), sub('b', 20, 'done'), sub('c', 15)]));
    show(task());
    await flush();
    expect(screen.getByLabelText('Toggle subtasks').textContent?.trim()).toBe('2/3');
    await expand();
    expect(document.querySelector('.progress .count')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('2/3 (30/45m)');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('67');
    const rows = [...document.querySelectorAll('.subtask-list li')];
    expect(rows.map((r) => r.querySelector('[role=checkbox]')?.getAttribute('aria-label'))).toEqual([
      'Mark incomplete',
      'Mark incomplete',
      'Mark complete',
    ]);
  });

  it.each<[string, TaskRecord[], [string, number][]]>([
    ['the last open one of three: 3, then 5 half a second later', [sub('a', 10, 'done'), sub('b', 20, 'done'), sub('c', 15)], [['task', 3], ['task', 5]]],
    ['one of three still leaving one open: 3 only', [sub('a', 10, 'done'), sub('b', 20), sub('c', 15)], [['task', 3]]],
    ['a single subtask: once', [sub('c', 15)], [['task', 3]]],
  ])('completing %s', async (_name, subtasks, expected) => {
    await setup({
      ...withSubtasks(subtasks),
      update_task: ({ id, request }) => ({ ...subtasks.find((s) => s.id === id), ...(request as object) }),
    });
    show(task());
    await expand();
    await fireEvent.click(within(document.querySelector('[data-subtask-id="c"]') as HTMLElement).getByRole('checkbox'));
    await flush();
    // The parent's own estimate follows its estimated subtasks as well.
    expect(bridge.callsOf('update_task').filter((c) => c.id === 'c')).toEqual([{ id: 'c', request: { status: 'done' } }]);
    expect(celebrated).toEqual([['task', 3]]);
    expect(bridge.callsOf('get_user_stats')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(celebrated).toEqual([['task', 3]]);
    await vi.advanceTimersByTimeAsync(1);
    expect(celebrated).toEqual(expected);
  });

  it('a failed subtask completion shows the error toast and celebrates nothing', async () => {
    await setup({ ...withSubtasks([sub('a', 10), sub('b', 20)]), update_task: () => Promise.reject('database locked') });
    show(task());
    await expand();
    await fireEvent.click(within(document.querySelector('[data-subtask-id="a"]') as HTMLElement).getByRole('checkbox'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(toastTexts()).toEqual(["Couldn't complete subtask. Try again?"]);
    expect(celebrated).toEqual([]);
  });

  it('a subtask is focused on and deleted from its row', async () => {
    await setup(withSubtasks([sub('a', 10), sub('b', 20)]));
    const onStartFocus = vi.fn();
    show(task(), { onStartFocus });
    await expand();
    const row = document.querySelector('[data-subtask-id="b"]') as HTMLElement;
    await fireEvent.click(within(row).getByRole('button', { name: 'Start focus on subtask' }));
    expect(onStartFocus).toHaveBeenCalledWith(expect.objectContaining({ id: 'b' }));
    await fireEvent.click(within(row).getByRole('button', { name: 'Delete subtask' }));
    await flush();
    expect(bridge.callsOf('delete_task')).toEqual([{ id: 'b' }]);
    expect(document.querySelector('[data-subtask-id="b"]')).toBeNull();
    expect(screen.getByLabelText('Toggle subtasks').textContent?.trim()).toBe('0/1');
  });

  it("a focus session on one of the subtasks opens the list on it, highlighted, and lets it be closed", async () => {
    await setup(withSubtasks([sub('a', 10), sub('b', 20)]));
    show(task(), { activeSubtaskId: 'b' });
    await flush();
    await flush();
    expect(document.querySelector('[data-subtask-id="b"]')?.classList.contains('active')).toBe(true);
    expect(document.querySelector('[data-subtask-id="a"]')?.classList.contains('active')).toBe(false);

    await fireEvent.click(screen.getByLabelText('Toggle subtasks'));
    await flush();
    expect(document.querySelector('.subtask-list')).toBeNull();
  });

  it('a failed subtask read keeps what was shown', async () => {
    let fail = false;
    const ok = withSubtasks([sub('a', 10), sub('b', 20)]).get_task_with_subtasks;
    await setup({ get_task_with_subtasks: (args) => (fail ? Promise.reject('database locked') : ok(args)) });
    const { rerender } = show(task());
    await flush();
    fail = true;
    await rerender({ task: task({ title: 'Renamed' }) });
    await flush();
    expect(bridge.callsOf('get_task_with_subtasks')).toHaveLength(2);
    expect(screen.getByLabelText('Toggle subtasks').textContent?.trim()).toBe('0/2');
  });
});
