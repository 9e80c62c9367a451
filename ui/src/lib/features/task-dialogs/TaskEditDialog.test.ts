// The edit dialog over the real task, block type and settings stores, the back end a fake that
// keeps its tasks; the clock is faked.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { normalizeTitle, rankSuggestions } from './edit';
import TaskEditDialog from './TaskEditDialog.svelte';
import { dialogFixture, type DialogFixture } from './testing';

// Monday 15 December 2025, 10:05 local time.
const NOW = new Date(2025, 11, 15, 10, 5);
const at = (day: number, hour: number, minute = 0) => new Date(2025, 11, day, hour, minute).toISOString();
const TUESDAY_9 = at(23, 9);

let fx: DialogFixture;
let onclose: ReturnType<typeof vi.fn>;
let oncreated: ReturnType<typeof vi.fn>;

async function open(props: Record<string, unknown>, tasks: TaskRecord[] = [], handlers = {}) {
  fx = await dialogFixture(tasks, handlers);
  onclose = vi.fn();
  oncreated = vi.fn();
  render(TaskEditDialog, { props: { isOpen: true, mode: 'create', onclose, oncreated, deps: fx.deps, ...props } });
  await flush();
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const titleField = () => screen.getByRole('combobox') as HTMLInputElement;
const estimateField = () => screen.getByLabelText('Estimated time') as HTMLInputElement;
const sent = (cmd: string) => fx.bridge.callsOf(cmd);
const type = (el: HTMLElement, value: string) => fireEvent.input(el, { target: { value } });
const categories = () => within(screen.getByRole('radiogroup', { name: 'Task category' }));
const chosenCategory = () => categories().queryByRole('radio', { checked: true })?.textContent?.trim() ?? null;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'info', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('saving an edit', () => {
  const tuesday = task({ id: 'a', title: 'Dentist', status: 'scheduled', scheduledStart: TUESDAY_9, estimatedMinutes: 30 });

  it('with only the title changed keeps the start on its own day', async () => {
    await open({ mode: 'edit', task: tuesday }, [tuesday]);
    await type(titleField(), 'Dentist visit');
    await fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await flush();
    const [{ request }] = sent('update_task') as [{ request: Record<string, unknown> }];
    expect(request).not.toHaveProperty('scheduledStart');
    expect(request).toMatchObject({ title: 'Dentist visit' });
    expect(fx.backendTasks[0].scheduledStart).toBe(TUESDAY_9);
    expect(onclose).toHaveBeenCalled();
  });

  it('with the start time removed sends the task back to the inbox', async () => {
    await open({ mode: 'edit', task: tuesday }, [tuesday]);
    const time = screen.getByDisplayValue('09:00');
    await fireEvent.focus(time);
    await type(time, '');
    await fireEvent.blur(time);
    await fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(sent('update_task')[0].request).toMatchObject({ clearScheduledStart: true, status: 'inbox' });
  });

  it('a new time lands on the task own date and an estimate over 480 is none', async () => {
    await open({ mode: 'edit', task: tuesday }, [tuesday]);
    const time = screen.getByDisplayValue('09:00');
    await fireEvent.focus(time);
    await type(time, '14:30');
    await fireEvent.blur(time);
    await type(estimateField(), '600');
    await fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await flush();
    const request = sent('update_task')[0].request as Record<string, unknown>;
    expect(request.scheduledStart).toBe(at(23, 14, 30));
    expect(request).not.toHaveProperty('estimatedMinutes');
  });
});

describe('clearing a field', () => {
  it('saves the task without its estimate and category, and reopens them empty', async () => {
    // A title without a category of its own, so clearing the pick leaves none.
    const planned = task({ id: 'p', title: 'Plan', status: 'inbox', estimatedMinutes: 45, category: 'work' });
    await open({ mode: 'edit', task: planned }, [planned]);
    expect(estimateField().value).toBe('45');
    await type(estimateField(), '');
    await fireEvent.click(categories().getByRole('radio', { name: /Work/ }));
    expect(chosenCategory()).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await flush();
    const request = sent('update_task')[0].request as Record<string, unknown>;
    expect(request).toMatchObject({ clearEstimatedMinutes: true, clearCategory: true });
    expect(request).not.toHaveProperty('estimatedMinutes');
    expect(request).not.toHaveProperty('category');
    expect(fx.backendTasks[0]).not.toHaveProperty('estimatedMinutes');
    expect(fx.backendTasks[0]).not.toHaveProperty('category');
  });

  it('sends no clear for a field that was empty already', async () => {
    const bare = task({ id: 'b', title: 'Plan', status: 'inbox' });
    await open({ mode: 'edit', task: bare }, [bare]);
    await fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await flush();
    const request = sent('update_task')[0].request as Record<string, unknown>;
    expect(request).not.toHaveProperty('clearEstimatedMinutes');
    expect(request).not.toHaveProperty('clearCategory');
  });
});

describe('the category', () => {
  it('follows the title until one is picked', async () => {
    await open({ mode: 'create' });
    await type(titleField(), 'Call Mom');
    expect(chosenCategory()).toMatch(/Social/);
    await fireEvent.click(categories().getByRole('radio', { name: /Work/ }));
    await type(titleField(), 'Call Mom about the project');
    await type(titleField(), 'Call Mom back');
    expect(chosenCategory()).toMatch(/Work/);
  });
});

describe('the subtask editor', () => {
  async function addSubtask(title: string, minutes: string) {
    await type(screen.getByPlaceholderText('Add a subtask...'), title);
    await type(screen.getByLabelText('Subtask minutes'), minutes);
    await fireEvent.click(screen.getByRole('button', { name: 'Add' }));
  }

  it('sums timed subtasks into a fixed estimate until one has no time', async () => {
    await open({ mode: 'create' });
    await addSubtask('One', '10');
    await addSubtask('Two', '20');
    await addSubtask('Three', '30');
    expect(estimateField().disabled).toBe(true);
    expect(estimateField().value).toBe('60');
    expect(screen.getByText('= 60min (from subtasks)')).toBeTruthy();
    expect(screen.getByText('Timed')).toBeTruthy();
    await addSubtask('Four', '');
    expect(screen.getByText('Checklist')).toBeTruthy();
    expect(estimateField().disabled).toBe(false);
  });

  it('says why Enter adds nothing: no title, or 0 minutes; the next edit clears it', async () => {
    await open({ mode: 'create' });
    const minutes = screen.getByLabelText('Subtask minutes');
    await type(minutes, '0');
    await fireEvent.keyDown(minutes, { key: 'Enter' });
    expect(screen.getByTestId('subtask-hint').textContent).toBe('Type the subtask first, then its minutes.');
    await type(screen.getByPlaceholderText('Add a subtask...'), 'Stretch');
    expect(screen.getByTestId('subtask-hint').textContent).toBe('');
    await fireEvent.keyDown(minutes, { key: 'Enter' });
    expect(screen.getByTestId('subtask-hint').textContent).toBe(
      'A subtask takes at least 1 minute. Leave the minutes empty for no estimate.',
    );
    expect(screen.queryByText('Stretch')).toBeNull();
    await type(minutes, '5');
    await fireEvent.keyDown(minutes, { key: 'Enter' });
    expect(screen.getByText('Stretch')).toBeTruthy();
    expect(screen.getByTestId('subtask-hint').textContent).toBe('');
  });

  it('caps subtask minutes at 480 and creates the subtasks in order after the task', async () => {
    await open({ mode: 'create' });
    await type(titleField(), 'Move house');
    await addSubtask('Pack', '600');
    expect(screen.getByText('480m')).toBeTruthy();
    await addSubtask('Drive', '');
    await fireEvent.click(screen.getAllByRole('button', { name: 'Move up' })[1]);
    await fireEvent.click(screen.getByRole('button', { name: 'Create task' }));
    await flush();
    const cmds = fx.bridge.calls.map((c) => c.cmd).filter((c) => /task|subtask/.test(c) && c !== 'get_repeat_task_suggestions' && c !== 'get_tasks' && c !== 'get_task_page');
    expect(cmds).toEqual(['create_task', 'create_task', 'update_task', 'create_task', 'update_task', 'reorder_subtasks']);
    const created = sent('create_task').map((a) => (a.request as { title: string; estimatedMinutes?: number }));
    expect(created.map((r) => [r.title, r.estimatedMinutes])).toEqual([['Move house', undefined], ['Drive', undefined], ['Pack', 480]]);
    expect(oncreated).toHaveBeenCalled();
  });
});

describe('a failed create', () => {
  it('tells the user and keeps everything typed', async () => {
    await open({ mode: 'create' }, [], { create_task: () => Promise.reject('database is locked') });
    await type(titleField(), 'Water the plants');
    await type(screen.getByPlaceholderText('Add a subtask...'), 'Fill the can');
    await fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Create task' }));
    await flush();
    expect(get(fx.toasts.list).map((t) => t.message)).toEqual(["Couldn't create task. Try again?"]);
    expect(oncreated).not.toHaveBeenCalled();
    expect(onclose).not.toHaveBeenCalled();
    expect(titleField().value).toBe('Water the plants');
    expect(screen.getByText('Fill the can')).toBeTruthy();
  });
});

describe('repeat suggestions', () => {
  const suggestion = (title: string, frequency: number, lastCompleted: string | null) => ({
    title, normalized: normalizeTitle(title), frequency, lastCompleted, category: null,
  });

  it('leave out a title open as a task after normalisation', async () => {
    const open_ = task({ id: 'x', title: 'Laundry!!', status: 'inbox' });
    await open({ mode: 'create' }, [open_], {
      get_repeat_task_suggestions: () => [suggestion('laundry', 5, at(14, 9)), suggestion('Groceries', 2, at(14, 9))],
    });
    expect(screen.getByText('Add again')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Groceries' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'laundry' })).toBeNull();
  });

  it('rank the more recent of equal frequency first and keep 8', () => {
    const many = Array.from({ length: 12 }, (_, i) => suggestion(`Chore ${i}`, 1, at(14 - (i % 3), 9)));
    const ranked = rankSuggestions([suggestion('Old', 3, at(1, 9)), suggestion('New', 3, at(14, 9)), ...many], [], [], NOW);
    expect(ranked).toHaveLength(8);
    expect(ranked[0].title).toBe('New');
    expect(rankSuggestions([suggestion('Old', 3, at(1, 9)), suggestion('New', 3, at(14, 9))], [], [], NOW)[0].title).toBe('New');
  });

  it('fail to an empty row with the log line', async () => {
    await open({ mode: 'create' }, [], { get_repeat_task_suggestions: () => Promise.reject('boom') });
    expect(screen.queryByText('Add again')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[TaskEditDialog] Failed to load repeat suggestions:', 'boom');
  });
});

describe('empty fields', () => {
  it('hint at what they take, never at a value, and save none', async () => {
    await open({ mode: 'create' });
    const time = screen.getByLabelText('Time') as HTMLInputElement;
    expect(estimateField().value).toBe('');
    expect(time.value).toBe('');
    // No grey text could pass for a number of minutes or a time of day.
    const subtaskMinutes = screen.getByLabelText('Subtask minutes') as HTMLInputElement;
    for (const field of [estimateField(), time, subtaskMinutes]) expect(field.placeholder).not.toMatch(/\d/);
    await type(screen.getByRole('combobox'), 'Call mum');
    await fireEvent.click(screen.getByRole('button', { name: /Create|Add task|Save/ }));
    await flush();
    const request = sent('create_task')[0].request as Record<string, unknown>;
    expect(request).not.toHaveProperty('estimatedMinutes');
    expect(request).not.toHaveProperty('scheduledStart');
  });
});

describe('opening for a date', () => {
  it('starts at the next quarter hour with 30 minutes and says which day', async () => {
    await open({ mode: 'create', initialDate: '2025-12-16' });
    expect(screen.getByText('Schedule New Task for Tomorrow, Tue 16 Dec')).toBeTruthy();
    expect(screen.getByDisplayValue('10:15')).toBeTruthy();
    expect(estimateField().value).toBe('30');
  });
});

describe('Escape', () => {
  it('closes the innermost layer once per press', async () => {
    const t = task({ id: 'a', title: 'Dentist', status: 'inbox' });
    await open({ mode: 'edit', task: t }, [t]);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete this task' }));
    await fireEvent.click(screen.getByRole('button', { name: '+ New type' }));
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Block type name')).toBeNull();
    expect(screen.getByText(/This cannot be undone/)).toBeTruthy();
    await fireEvent.keyUp(window, { key: 'Escape' });
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.keyUp(window, { key: 'Escape' });
    expect(screen.queryByText(/This cannot be undone/)).toBeNull();
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});

describe('Make recurring from the edit dialog', () => {
  const stretch = task({ id: 's', title: 'Stretch', status: 'inbox' });
  const created = {
    rule: { id: 'r1', taskTemplateId: 'tpl', frequency: 'daily', interval: 1, startDate: '2025-12-15', createdAt: '', isActive: true },
    template: task({ id: 'tpl', title: 'Stretch', tags: ['__recurring'] }),
  };
  const handlers = {
    create_recurring_task: () => created,
    get_recurring_tasks: () => [created],
    get_recurring_occurrences: () => [],
  };

  it('unfolds the section; its rule replaces the task and closes the dialog', async () => {
    const ondeleted = vi.fn();
    await open({ mode: 'edit', task: stretch, ondeleted }, [stretch], handlers);
    await fireEvent.click(screen.getByRole('button', { name: 'Make recurring' }));
    const section = screen.getByRole('region', { name: 'Make recurring' });
    await fireEvent.input(section.querySelector('[aria-label="Every"], input[type="number"]')!, { target: { value: '2' } });
    const make = [...section.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Make recurring')!;
    await fireEvent.click(make);
    await flush();
    expect(sent('create_recurring_task')).toEqual([
      { request: { title: 'Stretch', frequency: 'daily', interval: 2, startDate: '2025-12-15' } },
    ]);
    expect(sent('delete_task')).toEqual([{ id: 's' }]);
    expect(ondeleted).toHaveBeenCalledWith({ taskId: 's' });
    expect(onclose).toHaveBeenCalled();
  });

  it('Cancel folds it away and keeps the dialog; no offer for a subtask, a done or a recurring task', async () => {
    await open({ mode: 'edit', task: stretch }, [stretch], handlers);
    await fireEvent.click(screen.getByRole('button', { name: 'Make recurring' }));
    const section = screen.getByRole('region', { name: 'Make recurring' });
    await fireEvent.click([...section.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Cancel')!);
    expect(screen.queryByRole('region', { name: 'Make recurring' })).toBeNull();
    expect(onclose).not.toHaveBeenCalled();
    expect(sent('create_recurring_task')).toEqual([]);
  });

  it.each([
    ['a subtask', { parentId: 'p' }],
    ['a done task', { status: 'done' }],
    ['a recurring task', { tags: ['__recurring'] }],
  ])('offers nothing for %s', async (_name, fields) => {
    const shown = task({ ...stretch, ...fields });
    await open({ mode: 'edit', task: shown }, [shown], handlers);
    expect(screen.queryByRole('button', { name: 'Make recurring' })).toBeNull();
  });
});
