import { fireEvent, render, screen } from '@testing-library/svelte';
import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createRemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTaskStore } from '$lib/features/tasks/store';
import { createTimerStore } from '$lib/features/focus/store';
import QuickAccessPage from './QuickAccessPage.svelte';
import type { RecurringTask, TaskOccurrence } from '$lib/ipc/records';
import { laterToday } from './quick-access';

const NOW = new Date(2026, 2, 5, 10, 0).getTime();
const minutes = (n: number) => new Date(NOW + n * 60_000).toISOString();
let bridge: FakeBridge;
let stored: TaskRecord[];
let current: FocusSessionRecord | null;

const task = (id: string, start: string | null, extra: Partial<TaskRecord> = {}): TaskRecord => ({
  id,
  title: `Task ${id}`,
  status: 'scheduled',
  createdAt: '2026-03-01T08:00:00Z',
  scheduledStart: start,
  ...extra,
});

function session(extra: Partial<FocusSessionRecord> = {}): FocusSessionRecord {
  return {
    id: 'session-1',
    taskId: 'a',
    startedAt: new Date(NOW - 600_000).toISOString(),
    targetDurationMinutes: 25,
    isPaused: false,
    ...extra,
  };
}

let laterOccurrences: TaskOccurrence[];
let laterLoads: number;

async function show() {
  const tasks = createTaskStore({ clock: () => new Date() });
  const later = {
    occurrences: writable(laterOccurrences),
    recurring: writable([{ rule: { id: 'r1' }, template: { id: 't1', title: 'Water plants' } }] as unknown as RecurringTask[]),
    load: async () => void (laterLoads += 1),
  };
  const timer = createTimerStore({ remoteSession: createRemoteSessionStore(), sync: () => Promise.resolve(null) });
  const view = render(QuickAccessPage, {
    timer,
    tasks,
    later,
    todayTasks: tasks.scheduledTasks,
    blockColor: (tags) => (tags?.includes('__block_type_focus__') ? '#98D8C8' : null),
    settings: writable({ use24HourTime: true }),
  });
  await vi.advanceTimersByTimeAsync(0);
  return { view, timer, tasks };
}

const commands = () =>
  bridge.calls
    .filter((c) => !c.cmd.startsWith('plugin:event|listen') && !c.cmd.startsWith('plugin:event|unlisten'))
    .map((c) =>
      c.cmd === 'plugin:event|emit_to'
        ? `${String(c.args.event)}→${String((c.args.target as { label: string }).label)}`
        : c.cmd === 'plugin:event|emit'
          ? `${String(c.args.event)}→all`
          : c.cmd,
    );

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  stored = [];
  current = null;
  laterOccurrences = [];
  laterLoads = 0;
  bridge = installFakeBridge({
    label: 'quick-access',
    handlers: {
      get_tasks: () => stored,
      get_current_session: () => current,
      validate_session_freshness: () => null,
      get_remote_active_session: () => null,
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      hide_quick_access: () => null,
      show_main_window: () => null,
      create_task: (args) => ({ id: 'quick-1', status: 'scheduled', createdAt: minutes(0), ...(args.request as object) }),
      start_focus_session: (args) => {
        current = {
          id: 'session-9',
          taskId: args.taskId as string,
          startedAt: new Date().toISOString(),
          targetDurationMinutes: args.durationMinutes as number,
        };
        return current;
      },
      pause_session: () => session({ isPaused: true, pausedAt: new Date().toISOString() }),
    },
  });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('laterToday', () => {
  it.each([
    ['starts in one minute', [task('a', minutes(1))], null, ['a']],
    ['started a minute ago', [task('a', minutes(-1))], null, []],
    ['starts now', [task('a', minutes(0))], null, []],
    ['is done', [task('a', minutes(5), { status: 'done' })], null, []],
    ['is the current task', [task('a', minutes(5)), task('b', minutes(6))], 'a', ['b']],
    ['has no start', [task('a', null)], null, []],
    ['is one of three', [task('a', minutes(5)), task('b', minutes(6)), task('c', minutes(7))], null, ['a', 'b']],
    ['comes later in the list but starts sooner', [task('a', minutes(30)), task('b', minutes(10))], null, ['b', 'a']],
  ])('a task that %s', (_name, today, currentId, ids) => {
    expect(laterToday(today, [], [], NOW, currentId).map((t) => t.id)).toEqual(ids);
  });

  // NOW is 10:00 local on 2026-03-05.
  const occurrence = (id: string, time: string | null, extra: Partial<TaskOccurrence> = {}): TaskOccurrence => ({
    id,
    recurrenceId: 'r1',
    scheduledDate: '2026-03-05',
    scheduledTime: time,
    status: 'pending',
    ...extra,
  });
  const series = [{ rule: { id: 'r1' }, template: { id: 't1', title: 'Water plants' } }] as unknown as RecurringTask[];

  it.each([
    ['pending at 18:00', [occurrence('o', '18:00:00')], [{ id: 'o', title: 'Water plants', time: '18:00' }]],
    ['moved to 11:30 under its own title', [occurrence('o', '18:00', { exceptionTime: '11:30', exceptionTitle: 'Repot' })], [{ id: 'o', title: 'Repot', time: '11:30' }]],
    ['at 09:00, already past', [occurrence('o', '09:00')], []],
    ['without a time', [occurrence('o', null)], []],
    ['done', [occurrence('o', '18:00', { status: 'completed' })], []],
    ['of tomorrow', [occurrence('o', '18:00', { scheduledDate: '2026-03-06' })], []],
  ])('an occurrence %s', (_name, occurrences, expected) => {
    const items = laterToday([], occurrences, series, NOW, null);
    expect(items.map(({ id, title, at }) => ({ id, title, time: new Date(at).toTimeString().slice(0, 5) }))).toEqual(expected);
  });

  it('lists tasks and occurrences together, soonest first', () => {
    const items = laterToday([task('a', minutes(120))], [occurrence('o', '11:00')], series, NOW, null);
    expect(items.map((i) => i.id)).toEqual(['o', 'a']);
  });
});

describe('QuickAccessPage', () => {
  it('without a session, "Start Focusing" creates Quick Focus and starts 25 minutes on it', async () => {
    await show();
    expect(screen.getByText('No active session')).toBeTruthy();
    expect(screen.getByText('Nothing scheduled later today')).toBeTruthy();
    bridge.calls.length = 0;
    await fireEvent.click(screen.getByText('Start Focusing'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('create_task')).toEqual([
      { request: { title: 'Quick Focus', scheduledStart: new Date(NOW).toISOString(), estimatedMinutes: 25, tags: ['focus'] } },
    ]);
    expect(bridge.callsOf('start_focus_session')).toEqual([
      { taskId: 'quick-1', durationMinutes: 25, elapsedOffsetSeconds: 0 },
    ]);
    expect(commands()).toContain('timer-session-started→main');
    expect(screen.getByText('25:00')).toBeTruthy();
  });

  it('starts nothing when the task cannot be created', async () => {
    bridge.handle('create_task', () => Promise.reject('disk full'));
    await show();
    await fireEvent.click(screen.getByText('Start Focusing'));
    await vi.advanceTimersByTimeAsync(0);
    expect(console.error).toHaveBeenCalledWith(
      'Failed to create Quick Focus task, cannot start session without a task',
    );
    expect(bridge.callsOf('start_focus_session')).toEqual([]);
  });

  it('shows the running session of a task of the today list, in its block colour', async () => {
    stored = [
      task('a', minutes(-10), { status: 'in_progress', title: 'Write report', category: 'cooking', tags: ['__block_type_focus__'] }),
      task('b', minutes(30), { title: 'Standup' }),
    ];
    current = session();
    await show();
    expect(screen.getByText('Write report')).toBeTruthy();
    expect(screen.getByText('Chef mode')).toBeTruthy();
    expect(screen.getByText('15:00')).toBeTruthy();
    expect(screen.getByTestId('ring-arc').getAttribute('stroke')).toBe('#98D8C8');
    const list = screen.getByRole('list', { name: 'Later today' });
    expect(list.textContent).toContain('10:30');
    expect(list.textContent).toContain('Standup');
    expect(list.textContent).not.toContain('Write report');
  });

  it("lists today's pending occurrence of a recurring task with the tasks, and loads them on opening", async () => {
    laterOccurrences = [
      { id: 'o1', recurrenceId: 'r1', scheduledDate: '2026-03-05', scheduledTime: '18:00:00', status: 'pending' },
    ];
    stored = [task('b', minutes(30), { title: 'Standup' })];
    await show();
    const rows = [...screen.getByRole('list', { name: 'Later today' }).querySelectorAll('li')];
    expect(rows.map((li) => li.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['10:30 Standup', '18:00 Water plants']);
    expect(laterLoads).toBe(1);
  });

  it('a session whose task is not in the today list is a quick focus session', async () => {
    current = session({ taskId: 'elsewhere' });
    await show();
    expect(screen.getByText('Quick focus session')).toBeTruthy();
  });

  it('over time the ring is full and orange, with the overrun', async () => {
    current = session({ startedAt: new Date(NOW - (25 * 60 + 65) * 1000).toISOString() });
    await show();
    expect(screen.getByTestId('ring-arc').getAttribute('stroke')).toBe('#F5A86C');
    expect(screen.getByTestId('overrun').textContent).toBe('+1:05');
    expect(screen.getByText('Keep going!')).toBeTruthy();
  });

  it('"Done" tells every window, without a payload; Pause pauses', async () => {
    current = session();
    await show();
    bridge.calls.length = 0;
    await fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(commands()).toContain('quick-access-complete→all');
    const sent = bridge.callsOf('plugin:event|emit').find((a) => a.event === 'quick-access-complete');
    expect(sent?.payload).toBeUndefined();
    expect(bridge.callsOf('pause_session')).toHaveLength(1);
    expect(bridge.callsOf('end_session')).toEqual([]);
  });

  it('Escape hides the popup and "Open App" shows the main window', async () => {
    await show();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.click(screen.getByText('Open App'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('hide_quick_access')).toHaveLength(1);
    expect(bridge.callsOf('show_main_window')).toHaveLength(1);
  });

  it('loads the tasks, then the session, on opening, on focus and when it becomes visible', async () => {
    await show();
    const loads = () => commands().filter((c) => c === 'get_tasks' || c === 'get_current_session');
    expect(loads()).toEqual(['get_tasks', 'get_current_session']);
    bridge.calls.length = 0;
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toEqual(['get_tasks', 'get_current_session', 'get_tasks', 'get_current_session']);
  });

  it('reloads on the session events and "tasks-changed", and stops listening when it goes', async () => {
    const { view } = await show();
    bridge.calls.length = 0;
    for (const event of ['timer-session-started', 'timer-session-paused', 'timer-session-resumed', 'timer-session-ended']) {
      bridge.emitEvent(event, {});
    }
    bridge.emitEvent('tasks-changed', {});
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('get_current_session')).toHaveLength(4);
    expect(bridge.callsOf('get_tasks')).toHaveLength(1);
    view.unmount();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(5);
    bridge.calls.length = 0;
    bridge.emitEvent('timer-session-started', {});
    bridge.emitEvent('tasks-changed', {});
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(commands()).toEqual([]);
  });

  it('its clock moves every second', async () => {
    await show();
    const clock = screen.getByTestId('quick-access-clock');
    expect(clock.textContent).toBe('10:00');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(clock.textContent).toBe('10:01');
  });
});
