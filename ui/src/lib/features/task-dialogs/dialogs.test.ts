// The quick capture, the schedule dialog and the block type manager over the real stores, and
// what closing the edit dialog changes in the running session and the plan.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, readable, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import BlockTypeManager from './BlockTypeManager.svelte';
import { afterEdit, type CloseDeps } from './port';
import QuickCaptureDialog from './QuickCaptureDialog.svelte';
import { scheduledStartFor } from './schedule';
import ScheduleDialog from './ScheduleDialog.svelte';
import { dialogFixture, type DialogFixture } from './testing';

const flush = () => vi.advanceTimersByTimeAsync(0);
const toastTexts = (fx: DialogFixture) => get(fx.toasts.list).map((t) => t.message);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2025, 11, 15, 9, 0) });
  for (const level of ['log', 'info', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('quick capture', () => {
  async function show(handlers = {}) {
    const fx = await dialogFixture([], handlers);
    const onClose = vi.fn();
    render(QuickCaptureDialog, { props: { isOpen: true, onClose, deps: fx.deps } });
    await flush();
    const field = screen.getByPlaceholderText("What's on your mind?") as HTMLInputElement;
    return { fx, onClose, field, button: () => screen.getByRole('button', { name: 'Capture' }) as HTMLButtonElement };
  }

  it('keeps Capture disabled for spaces and saves a title to the inbox', async () => {
    const { fx, onClose, field, button } = await show();
    expect(document.activeElement).toBe(field);
    await fireEvent.input(field, { target: { value: '   ' } });
    expect(button().disabled).toBe(true);
    await fireEvent.input(field, { target: { value: ' Buy stamps ' } });
    await fireEvent.submit(field.form!);
    await flush();
    expect(fx.bridge.callsOf('create_task')).toEqual([{ request: { title: 'Buy stamps' } }]);
    expect(onClose).toHaveBeenCalled();
  });

  it('a failed create says so and keeps the text open', async () => {
    const { fx, onClose, field } = await show({ create_task: () => Promise.reject('disk full') });
    await fireEvent.input(field, { target: { value: 'Buy stamps' } });
    await fireEvent.submit(field.form!);
    await flush();
    expect(toastTexts(fx)).toEqual(["Couldn't create task. Try again?"]);
    expect(onClose).not.toHaveBeenCalled();
    expect(field.value).toBe('Buy stamps');
  });
});

describe('the schedule dialog', () => {
  it.each<[string, string, string, number, number]>([
    ['a passed time today moves to tomorrow', '2025-12-15', '08:00', 16, 8],
    ['a later time today stays today', '2025-12-15', '10:00', 15, 10],
    ['a past time on another day stays', '2025-12-17', '08:00', 17, 8],
  ])('%s', (_, date, time, day, hour) => {
    const start = scheduledStartFor(date, time, new Date(2025, 11, 15, 9, 0));
    expect([start.getDate(), start.getHours()]).toEqual([day, hour]);
  });

  it('schedules "Today" at 08:00 at 09:00 for tomorrow with the chosen duration', async () => {
    const onschedule = vi.fn();
    const t = task({ id: 'a', title: 'Stretch', status: 'inbox', estimatedMinutes: 20 });
    await dialogFixture();
    render(ScheduleDialog, { props: { task: t, onschedule, oncancel: vi.fn() } });
    expect(screen.getByText('Duration')).toBeTruthy();
    expect(screen.getByText('(20m)')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Today' }).getAttribute('aria-pressed')).toBe('true');
    const time = screen.getByDisplayValue('09:00');
    await fireEvent.focus(time);
    await fireEvent.input(time, { target: { value: '08:00' } });
    await fireEvent.blur(time);
    await fireEvent.click(screen.getByRole('button', { name: '1h 30m' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Schedule' }));
    expect(onschedule).toHaveBeenCalledWith({
      task: t,
      scheduledStart: new Date(2025, 11, 16, 8, 0).toISOString(),
      durationMinutes: 90,
    });
  });
});

describe('the block type manager', () => {
  const meetingTag = '__block_type_meeting__';

  it('asks before deleting a type in use and strips its tag from open tasks only', async () => {
    const fx = await dialogFixture([
      task({ id: 'a', title: 'Standup', status: 'scheduled', tags: [meetingTag, 'team'] }),
      task({ id: 'b', title: 'Notes', status: 'inbox', parentId: 'a', tags: [meetingTag] }),
      task({ id: 'c', title: 'Retro', status: 'done', tags: [meetingTag] }),
    ]);
    const confirm = vi.fn(() => true);
    render(BlockTypeManager, { props: { isOpen: true, onClose: vi.fn(), deps: { ...fx.deps, confirm } } });
    await fireEvent.click(screen.getByRole('button', { name: 'Delete Meeting' }));
    await flush();
    expect(confirm).toHaveBeenCalledWith('2 tasks use "Meeting". Deleting it removes the label from those tasks.');
    expect(fx.backendTasks.map((t) => t.tags)).toEqual([['team'], [], [meetingTag]]);
    expect(fx.bridge.callsOf('update_settings')).toHaveLength(1);
    expect(screen.queryByText('Meeting')).toBeNull();
  });

  it('keeps the type when the user declines, and has no delete button for the last type', async () => {
    const fx = await dialogFixture([task({ id: 'a', title: 'Standup', status: 'inbox', tags: [meetingTag] })]);
    const confirm = vi.fn((_: string) => false);
    render(BlockTypeManager, { props: { isOpen: true, onClose: vi.fn(), deps: { ...fx.deps, confirm } } });
    await fireEvent.click(screen.getByRole('button', { name: 'Delete Meeting' }));
    expect(confirm).toHaveBeenCalledWith('1 task uses "Meeting". Deleting it removes the label from that task.');
    expect(screen.getByText('Meeting')).toBeTruthy();
    confirm.mockReturnValue(true);
    for (const name of ['Focus', 'Creative', 'Meeting', 'Admin']) {
      await fireEvent.click(screen.getByRole('button', { name: `Delete ${name}` }));
    }
    expect(screen.getByText('Break')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Delete Break' })).toBeNull();
  });

  it('adds a type with Enter and saves the settings copy', async () => {
    const fx = await dialogFixture();
    render(BlockTypeManager, { props: { isOpen: true, onClose: vi.fn(), deps: fx.deps } });
    const field = screen.getByPlaceholderText('Type name...');
    await fireEvent.input(field, { target: { value: ' Errands ' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(screen.getByText('Errands')).toBeTruthy();
    const saved = fx.bridge.callsOf('update_settings')[0].settings as { customBlockTypes: { name: string }[] };
    expect(saved.customBlockTypes.map((t) => t.name)).toContain('Errands');
  });
});

describe('closing the edit dialog', () => {
  function deps(tasks: TaskRecord[], activeTaskId: string | null, targetMinutes: number) {
    const calls: unknown[][] = [];
    const list = writable(tasks);
    const d: CloseDeps = {
      tasks: { subscribe: list.subscribe, load: async () => void calls.push(['load']), update: async () => null },
      timer: {
        subscribe: readable({ targetDurationSeconds: targetMinutes * 60 }).subscribe,
        activeTaskId: readable(activeTaskId),
        hasActiveSession: readable(activeTaskId !== null),
        setTargetDuration: async (m) => void calls.push(['target', m]),
      },
      cascade: async (...args) => void calls.push(['cascade', ...args]),
      trackTaskScheduled: () => void calls.push(['scheduled']),
      now: () => 1234,
    };
    return { d, calls };
  }
  const start = new Date(2025, 11, 15, 9, 0);

  it('a longer estimate on the running task moves its target and shifts the rest of the plan', async () => {
    const edited = task({ id: 'a', status: 'in_progress', scheduledStart: start.toISOString(), estimatedMinutes: 40 });
    const { d, calls } = deps([edited], 'a', 25);
    const frame = testFrameState();
    await afterEdit(frame, { ...edited, estimatedMinutes: 25 }, d);
    expect(calls).toEqual([
      ['target', 40],
      ['cascade', 'a', start.getTime() + 25 * 60_000, 15 * 60_000],
      ['load'],
    ]);
    expect(get(frame.lastLocalTaskUpdateAt)).toBe(1234);
  });

  it('an inbox task given a start counts as scheduled; no session, no reload', async () => {
    const before = task({ id: 'a', status: 'inbox' });
    const { d, calls } = deps([{ ...before, status: 'scheduled', scheduledStart: start.toISOString() }], null, 0);
    await afterEdit(testFrameState(), before, d);
    expect(calls).toEqual([['scheduled']]);
  });
});
