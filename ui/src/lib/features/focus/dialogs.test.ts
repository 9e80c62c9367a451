import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { durationText } from './flow';
import FocusStartDialog from './FocusStartDialog.svelte';
import StartTaskNowDialog from './StartTaskNowDialog.svelte';
import SubtaskTimeUpDialog from './SubtaskTimeUpDialog.svelte';
import SwitchTaskDialog from './SwitchTaskDialog.svelte';

const task = (extra: Partial<TaskRecord> = {}): TaskRecord => ({
  id: 'a',
  title: 'Write the quarterly report',
  status: 'scheduled',
  createdAt: '2026-03-05T08:00:00Z',
  ...extra,
});

afterEach(() => vi.restoreAllMocks());

describe('FocusStartDialog', () => {
  function show(extra: Partial<TaskRecord> = {}) {
    const onstart = vi.fn();
    const oncancel = vi.fn();
    render(FocusStartDialog, { task: task(extra), onstart, oncancel });
    return { onstart, oncancel, dialog: screen.getByRole('dialog', { name: 'Start focus session' }) };
  }

  it('offers six presets, marks the estimate and starts with the one chosen', async () => {
    const { onstart } = show({ estimatedMinutes: 45 });
    const presets = screen.getByRole('group', { name: 'Duration preset' }).querySelectorAll('button');
    expect([...presets].map((b) => b.textContent)).toEqual(['15m', '25m', '30m', '45m', '1h', '90m']);
    expect([...presets].map((b) => b.getAttribute('aria-pressed'))).toEqual([
      'false', 'false', 'false', 'true', 'false', 'false',
    ]);
    await fireEvent.click(screen.getByText('1h'));
    expect(onstart).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }), 60);
  });

  it('the custom field starts from the estimate, else 25, and is refused below 1', async () => {
    const { onstart } = show();
    await fireEvent.click(screen.getByText('Custom duration...'));
    const field = screen.getByLabelText('Custom minutes') as HTMLInputElement;
    expect(field.value).toBe('25');
    await fireEvent.input(field, { target: { value: '0' } });
    expect((screen.getByText('Start') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.input(field, { target: { value: '40' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onstart).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }), 40);
  });

  it.each([
    ['Escape', (d: HTMLElement) => fireEvent.keyDown(d, { key: 'Escape' })],
    ['a click outside', () => fireEvent.click(screen.getByTestId('focus-start-backdrop'))],
    ['Cancel', () => fireEvent.click(screen.getByText('Cancel'))],
  ])('%s cancels', async (_name, act) => {
    const { onstart, oncancel, dialog } = show();
    await act(dialog);
    expect(oncancel).toHaveBeenCalledTimes(1);
    expect(onstart).not.toHaveBeenCalled();
  });
});

describe('SwitchTaskDialog', () => {
  it('names the current task and cuts the new title at 15 characters', async () => {
    const onconfirm = vi.fn();
    render(SwitchTaskDialog, { currentTitle: 'Inbox zero', task: task(), onconfirm, oncancel: vi.fn() });
    expect(
      screen.getByText("You're currently focusing on Inbox zero. Switching will end your current session."),
    ).toBeTruthy();
    await fireEvent.click(screen.getByText('Switch to Write the quart...'));
    expect(onconfirm).toHaveBeenCalledTimes(1);
  });

  it('a short title is shown whole; Escape keeps focusing', async () => {
    const oncancel = vi.fn();
    render(SwitchTaskDialog, { currentTitle: 'X', task: task({ title: 'Email' }), onconfirm: vi.fn(), oncancel });
    expect(screen.getByText('Switch to Email')).toBeTruthy();
    await fireEvent.keyDown(screen.getByRole('dialog', { name: 'Switch tasks confirmation' }), { key: 'Escape' });
    expect(oncancel).toHaveBeenCalledTimes(1);
  });
});

describe('StartTaskNowDialog', () => {
  it.each([
    [30, '30min'],
    [60, '1h'],
    [90, '1h 30m'],
  ])('%d minutes read %s', (minutes, text) => expect(durationText(minutes)).toBe(text));

  it('says where the task moves from and confirms with it', async () => {
    const onconfirm = vi.fn();
    render(StartTaskNowDialog, {
      task: task({ scheduledStart: '2026-03-05T14:00:00Z' }),
      use24Hour: true,
      onconfirm,
      oncancel: vi.fn(),
    });
    expect(screen.getByText(/^Move this task from .+ to start now\.$/)).toBeTruthy();
    expect(screen.getByText('Duration: 30min')).toBeTruthy();
    await fireEvent.click(screen.getByText('Start Now'));
    expect(onconfirm).toHaveBeenCalledTimes(1);
  });

  it('lists the tasks in the way and asks to start anyway', async () => {
    render(StartTaskNowDialog, {
      task: task(),
      taskConflicts: [task({ id: 'b', title: 'Standup', scheduledStart: '2026-03-05T10:15:00Z', estimatedMinutes: 15 })],
      onconfirm: vi.fn(),
      oncancel: vi.fn(),
    });
    expect(screen.getByText('Task Conflicts')).toBeTruthy();
    expect(screen.getByText('Standup')).toBeTruthy();
    expect(screen.getByText('Starting now will overlap with existing commitments.')).toBeTruthy();
    expect(screen.getByText('Start Anyway')).toBeTruthy();
  });

  it('a task without a start moves "from later"; a click outside cancels', async () => {
    const oncancel = vi.fn();
    render(StartTaskNowDialog, { task: task(), onconfirm: vi.fn(), oncancel });
    expect(screen.getByText('Move this task from later to start now.')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('start-now-backdrop'));
    expect(oncancel).toHaveBeenCalledTimes(1);
  });
});

describe('SubtaskTimeUpDialog', () => {
  function show(nextTitle: string | null) {
    const handlers = { onnext: vi.fn(), onkeepgoing: vi.fn(), onend: vi.fn() };
    render(SubtaskTimeUpDialog, { title: 'Outline', nextTitle, ...handlers });
    return handlers;
  }

  it('offers the next subtask by name', async () => {
    const { onnext } = show('Draft');
    expect(screen.getByText("Time's up for")).toBeTruthy();
    await fireEvent.click(screen.getByText('Next: Draft'));
    expect(onnext).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog', { name: 'Subtask time up' }), { key: 'Escape' })],
    ['a click outside', () => fireEvent.click(screen.getByTestId('time-up-backdrop'))],
  ])('%s means "Keep going"; the last subtask has no "Next"', async (_name, act) => {
    const { onkeepgoing, onend } = show(null);
    expect(screen.queryByText(/^Next:/)).toBeNull();
    await act();
    expect(onkeepgoing).toHaveBeenCalledTimes(1);
    expect(onend).not.toHaveBeenCalled();
  });
});
