import { get, writable, type Writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FrameState } from '$lib/frame/ports';
import { testFrameState, type TestFrameState } from '$lib/frame/testing/frame-state';
import type { FocusSessionRecord, RemoteActiveSession } from '$lib/features/focus/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createRemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTimerStore, type TimerStore } from '$lib/features/focus/store';
import { createFocusFlow, logicalDayStart, type FocusFlow, type FocusSettings } from './flow';

// Local times, so the day boundaries hold in any time zone.
const at = (h: number, m = 0, day = 5): number => new Date(2026, 2, day, h, m).getTime();
const isoAt = (h: number, m = 0, day = 5): string => new Date(at(h, m, day)).toISOString();

let bridge: FakeBridge;
let timer: TimerStore;
let flow: FocusFlow;
let frame: TestFrameState;
let today: Writable<TaskRecord[]>;
let settings: Writable<FocusSettings>;
let calls: { op: string; args: unknown[] }[];
let toasts: string[];
let claiming: boolean;
let remote: Writable<RemoteActiveSession | null>;

function task(id: string, extra: Partial<TaskRecord> = {}): TaskRecord {
  return { id, title: `Task ${id}`, status: 'scheduled', createdAt: isoAt(8), ...extra };
}

function session(taskId: string, extra: Partial<FocusSessionRecord> = {}): FocusSessionRecord {
  return {
    id: `s-${taskId}`,
    taskId,
    startedAt: new Date(Date.now()).toISOString(),
    targetDurationMinutes: 25,
    pausedDurationSeconds: 0,
    elapsedOffsetSeconds: 0,
    isPaused: false,
    pauseIntervals: [],
    ...extra,
  };
}

const record = (op: string) => (...args: unknown[]) => {
  calls.push({ op, args });
  return Promise.resolve(op === 'trackSessionComplete' ? { xp: 1 } : null);
};
const ops = (name: string): unknown[][] => calls.filter((c) => c.op === name).map((c) => c.args);

function build(): void {
  frame = testFrameState({ autoStartEnabled: writable(true) });
  timer = createTimerStore({ remoteSession: createRemoteSessionStore(), sync: () => Promise.resolve(null) });
  flow = createFocusFlow({
    frame,
    timer,
    updateTask: record('updateTask'),
    todayTasks: today,
    settings,
    remoteSession: remote,
    claimRemote: (taskId) => {
      calls.push({ op: 'claimRemote', args: [taskId] });
      return Promise.resolve(false);
    },
    claimInProgress: () => claiming,
    sync: () => Promise.resolve(null),
    refreshStats: record('refreshStats'),
    currentStreak: () => 3,
    trackSessionComplete: record('trackSessionComplete'),
    trackTaskComplete: record('trackTaskComplete'),
    trackBadgeSession: record('trackBadgeSession'),
    celebrate: (...args) => void record('celebrate')(...args),
    blockMultiplier: () => 1,
    materializeOccurrence: (id) => {
      calls.push({ op: 'materializeOccurrence', args: [id] });
      return Promise.resolve(
        id === 'occ-1' ? task('made', { scheduledStart: new Date(Date.now()).toISOString(), estimatedMinutes: 20 }) : null,
      );
    },
    unplace: () => {},
    holdThoughtTrapSession: () => {},
    openThoughtTrap: () => {},
    infoToast: (m) => void toasts.push(m),
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: at(10) });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  calls = [];
  toasts = [];
  claiming = false;
  today = writable([]);
  remote = writable(null);
  settings = writable({ autoStartScheduledTasks: true, pauseTimeoutMinutes: 30 });
  bridge = installFakeBridge({
    handlers: {
      start_focus_session: (a) => session(String(a.taskId), { targetDurationMinutes: Number(a.durationMinutes) }),
      end_session: () => session('x', { endedAt: new Date().toISOString() }),
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      get_focus_sessions: () => [],
      validate_session_freshness: () => null,
      get_remote_active_session: () => null,
    },
  });
  build();
});
afterEach(() => {
  flow.destroy();
  timer.destroy();
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('startFocusOnTask with a scheduled start', () => {
  it.each([
    ['inside the slot: time counted, start kept', at(10, 12), false, 720, null, null],
    ['past the slot: moved, with the delay offered', at(10, 45), false, 0, at(10, 45), 45],
    ['a fresh start inside the slot: moved, with the delay offered', at(10, 12), true, 0, at(10, 12), 12],
  ])('%s', async (_name, nowMs, fresh, offset, movedTo, offerMinutes) => {
    vi.setSystemTime(nowMs);
    const t = task('a', { scheduledStart: isoAt(10), estimatedMinutes: 30 });
    await flow.startFocusOnTask(t, null, fresh);
    expect(bridge.callsOf('start_focus_session')).toEqual([
      { taskId: 'a', durationMinutes: 30, elapsedOffsetSeconds: offset },
    ]);
    expect(ops('updateTask')).toEqual(
      movedTo === null ? [] : [['a', { scheduledStart: new Date(movedTo).toISOString() }]],
    );
    expect(get(flow.cascadeOffer)?.delayMs ?? null).toBe(offerMinutes === null ? null : offerMinutes * 60_000);
    expect(get(frame.selectedTask)?.id).toBe('a');
  });

  it('a start asked for while a claim of the remote session runs is dropped, also for the mirrored task', async () => {
    claiming = true;
    await flow.startFocusOnTask(task('a', { estimatedMinutes: 30 }));
    expect(bridge.callsOf('start_focus_session')).toEqual([]);
    expect(get(frame.selectedTask)).toBeNull();
    bridge.handle('get_current_session', () => null);
    bridge.handle('get_remote_active_session', () => ({
      deviceName: 'Laptop',
      taskId: 'b',
      startedAt: new Date(at(10)).toISOString(),
      targetDurationMinutes: 25,
      isPaused: false,
      pauseIntervals: [],
    }));
    await timer.loadCurrentSession();
    expect(get(timer).isRemote).toBe(true);
    await flow.startFocusOnTask(task('b'));
    expect(ops('claimRemote')).toEqual([]);
    claiming = false;
    await flow.startFocusOnTask(task('a', { estimatedMinutes: 30 }));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(1);
  });

  it('a task scheduled yesterday is moved to now with no offer', async () => {
    const t = task('a', { scheduledStart: isoAt(10, 0, 4), estimatedMinutes: 30 });
    await flow.startFocusOnTask(t);
    expect(ops('updateTask')).toEqual([['a', { scheduledStart: new Date(at(10)).toISOString() }]]);
    expect(get(flow.cascadeOffer)).toBeNull();
    expect(bridge.callsOf('start_focus_session')[0].elapsedOffsetSeconds).toBe(0);
  });

  it('a start that fails twice ends the held session between and clears the selection', async () => {
    bridge.handle('start_focus_session', () => Promise.reject('A focus session is already active'));
    await flow.startFocusOnTask(task('a'));
    expect(bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual([
      'start_focus_session',
      'end_session',
      'start_focus_session',
    ]);
    expect(get(frame.selectedTask)).toBeNull();
  });

  it('the open subtasks make a queue in list order', async () => {
    const subs = [
      task('s2', { parentId: 'a', position: 2 }),
      task('s1', { parentId: 'a', position: 1 }),
      task('s0', { parentId: 'a', position: 0, status: 'done' }),
    ];
    (frame.subtasksByParent as Writable<Map<string, TaskRecord[]>>).set(new Map([['a', subs]]));
    await flow.startFocusOnTask(task('a'));
    const mode = get(frame.subtaskMode);
    expect(mode.active).toBe(true);
    expect(mode.queue.map((t) => t.id)).toEqual(['s1', 's2']);
    expect(mode.activeSubtaskId).toBe('s1');
  });
});

describe('subtask mode', () => {
  const subs = (): TaskRecord[] => [
    task('s1', { parentId: 'a', position: 0 }),
    task('s2', { parentId: 'a', position: 1 }),
    task('s3', { parentId: 'a', position: 2 }),
  ];

  async function startWithSubtasks(): Promise<void> {
    (frame.subtasksByParent as Writable<Map<string, TaskRecord[]>>).set(new Map([['a', subs()]]));
    bridge.handle('pause_session', () => session('a', { isPaused: true, pausedAt: new Date().toISOString() }));
    bridge.handle('resume_session', () => session('a'));
    await flow.startFocusOnTask(task('a'), 30);
  }

  it('three unestimated subtasks in 30 minutes prompt every 10 minutes', async () => {
    await startWithSubtasks();
    await vi.advanceTimersByTimeAsync(599_000);
    expect(get(frame.subtaskMode).timeUp).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(get(frame.subtaskMode).timeUp).toBe(true);
    expect(get(flow.dialogOpen!)).toBe(true);
    expect(bridge.callsOf('pause_session')).toHaveLength(1);

    await flow.advanceToNextSubtask();
    const mode = get(frame.subtaskMode);
    expect(mode).toMatchObject({ timeUp: false, index: 1, activeSubtaskId: 's2', startOffsetSeconds: 600 });
    expect(ops('updateTask')).toEqual([['s1', { status: 'done', actualMinutes: 10 }]]);
    expect(bridge.callsOf('resume_session')).toHaveLength(1);
  });

  it('"Keep going" gives the subtask a new full slot', async () => {
    await startWithSubtasks();
    await vi.advanceTimersByTimeAsync(600_000);
    await flow.keepGoingOnSubtask();
    expect(get(frame.subtaskMode)).toMatchObject({ timeUp: false, index: 0, startOffsetSeconds: 600 });
    expect(ops('updateTask')).toEqual([]);
  });

  it('finishing the last subtask leaves the mode and completes the session', async () => {
    await startWithSubtasks();
    frame.subtaskMode.update((m) => ({ ...m, index: 2, activeSubtaskId: 's3' }));
    await flow.advanceToNextSubtask();
    expect(get(frame.subtaskMode).active).toBe(false);
    expect(bridge.callsOf('end_session')).toHaveLength(1);
    expect(ops('trackSessionComplete')).toHaveLength(1);
  });

  it('a subtask ticked off elsewhere moves to the first one still open', async () => {
    await startWithSubtasks();
    const [s1, s2, s3] = subs();
    (frame.subtasksByParent as Writable<Map<string, TaskRecord[]>>).set(
      new Map([['a', [{ ...s1, status: 'done' }, s2, s3]]]),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(get(frame.subtaskMode)).toMatchObject({ active: true, index: 0, activeSubtaskId: 's2' });
    expect(get(frame.subtaskMode).queue.map((t) => t.id)).toEqual(['s2', 's3']);
  });
});

describe('handleBlockClick', () => {
  it.each([
    ['30 s ahead starts at once', 30_000, null],
    ['2 min ahead asks first', 120_000, 'start-now'],
  ])('a task block %s', async (_name, ahead, dialog) => {
    const t = task('a', { scheduledStart: new Date(Date.now() + ahead).toISOString(), estimatedMinutes: 30 });
    today.set([t]);
    await flow.handleBlockClick({ taskId: 'a' });
    expect(get(flow.dialog)?.kind ?? null).toBe(dialog);
    expect(bridge.callsOf('start_focus_session')).toEqual(
      dialog ? [] : [{ taskId: 'a', durationMinutes: 30, elapsedOffsetSeconds: 0 }],
    );
  });
});

describe('handleBlockClick on other blocks', () => {
  it.each([
    ['an occurrence starts focus on the task made of it', { isOccurrence: true, occurrenceId: 'occ-1' }, ['made']],
    ['an occurrence that cannot be made into a task starts nothing', { isOccurrence: true, occurrenceId: 'gone' }, []],
    ['an occurrence block without its id does nothing', { isOccurrence: true, taskId: 'a' }, []],
    ['a calendar event does nothing', { eventId: 'ev-1', title: 'Dentist' }, []],
  ])('%s', async (_name, block, started) => {
    today.set([task('a')]);
    await flow.handleBlockClick(block);
    expect(bridge.callsOf('start_focus_session').map((a) => a.taskId)).toEqual(started);
  });
});

describe('the start dialogs', () => {
  it('"Start Task Now?" moves the task to now and the tasks in its way back to back', async () => {
    const t = task('a', { scheduledStart: isoAt(11), estimatedMinutes: 60 });
    today.set([
      t,
      task('b', { scheduledStart: isoAt(10, 30), estimatedMinutes: 20 }),
      task('c', { scheduledStart: isoAt(10, 40) }),
      task('sub', { scheduledStart: isoAt(10, 10), parentId: 'z' }),
      task('later', { scheduledStart: isoAt(11, 30) }),
    ]);
    await flow.confirmStartNow(t);
    expect(ops('updateTask')).toEqual([
      ['a', { scheduledStart: isoAt(10) }],
      ['b', { scheduledStart: isoAt(11) }],
      ['c', { scheduledStart: isoAt(11, 20) }],
    ]);
    expect(bridge.callsOf('start_focus_session')).toEqual([
      { taskId: 'a', durationMinutes: 60, elapsedOffsetSeconds: 0 },
    ]);
  });

  it('a running session of another selected task asks before switching; confirming ends it first', async () => {
    await flow.startFocusOnTask(task('a'));
    const b = task('b', { title: 'Other' });
    await flow.handleTaskStartFocus(b);
    expect(get(flow.dialog)).toEqual({ kind: 'switch', task: b });
    bridge.calls.length = 0;
    await flow.confirmSwitch(b);
    expect(bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual([
      'end_session',
      'start_focus_session',
    ]);
    expect(get(flow.dialog)).toBeNull();
    expect(get(frame.selectedTask)?.id).toBe('b');
  });

  it('the tasks that the next block overlaps are conflicts', () => {
    today.set([
      task('before', { scheduledStart: isoAt(9, 30), estimatedMinutes: 45 }),
      task('inside', { scheduledStart: isoAt(10, 20) }),
      task('after', { scheduledStart: isoAt(10, 30) }),
      task('done', { scheduledStart: isoAt(10, 5), status: 'done' }),
    ]);
    expect(flow.taskConflicts(task('a', { estimatedMinutes: 30 })).map((t) => t.id)).toEqual(['before', 'inside']);
  });

  it('a task without a start or an estimate opens the duration choice', async () => {
    await flow.handleTaskStartFocus(task('a'));
    expect(get(flow.dialog)?.kind).toBe('focus-start');
    expect(bridge.callsOf('start_focus_session')).toEqual([]);
  });
});

describe('handleFocusPauseResume', () => {
  it('pauses a running session; resuming shifts the later tasks by the pause from the planned end', async () => {
    const t = task('a', { scheduledStart: isoAt(10), estimatedMinutes: 30 });
    today.set([t, task('b', { scheduledStart: isoAt(10, 30) }), task('c', { scheduledStart: isoAt(10, 20) })]);
    bridge.handle('pause_session', () => session('a', { isPaused: true, pausedAt: isoAt(10, 5) }));
    bridge.handle('resume_session', () => session('a'));
    await flow.startFocusOnTask(t);
    vi.setSystemTime(at(10, 5));
    await flow.handleFocusPauseResume();
    expect(bridge.callsOf('pause_session')).toHaveLength(1);
    vi.setSystemTime(at(10, 12));
    await flow.handleFocusPauseResume();
    expect(bridge.callsOf('resume_session')).toHaveLength(1);
    expect(ops('updateTask')).toEqual([['b', { scheduledStart: isoAt(10, 37) }]]);
  });
});

describe('cascade', () => {
  it('a 9-hour delay moves the later, open tasks by 8 hours', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    today.set([
      task('x', { scheduledStart: isoAt(11) }),
      task('b', { scheduledStart: isoAt(12) }),
      task('early', { scheduledStart: isoAt(9) }),
      task('done', { scheduledStart: isoAt(13), status: 'done' }),
    ]);
    await flow.cascade('x', at(10), 9 * 3_600_000);
    expect(ops('updateTask')).toEqual([['b', { scheduledStart: isoAt(20) }]]);
    expect(warn).toHaveBeenCalledWith('[AutoStart] Cascade delay 540min capped to 480min');
  });
});

describe('completion', () => {
  it('27:00 of focus with 4 minutes of pauses marks the task done with 31 minutes and a 4/31 share', async () => {
    vi.setSystemTime(at(10));
    const t = task('a');
    bridge.handle('get_current_session', () =>
      session('a', {
        startedAt: isoAt(10),
        isPaused: false,
        pauseIntervals: [{ start: isoAt(10, 5), end: isoAt(10, 9) }],
        pausedDurationSeconds: 240,
      }),
    );
    vi.setSystemTime(at(10, 31));
    await timer.loadCurrentSession(true);
    frame.selectedTask.set(t);
    expect(get(timer).elapsedSeconds).toBe(27 * 60);
    await flow.handleBeforeComplete();
    await flow.handleFocusComplete();
    expect(ops('updateTask')).toEqual([
      ['a', { status: 'done', actualMinutes: 31 }],
      ['a', { status: 'done', actualMinutes: 31 }],
    ]);
    const share = get(flow.pauseShares).get('a');
    expect(share?.fraction).toBeCloseTo(4 / 31);
    expect(share?.relativeStart).toBeCloseTo(5 / 31);
    expect(ops('trackSessionComplete')).toEqual([[27, 3, 1]]);
    expect(ops('trackTaskComplete')).toEqual([[3, 'a', null]]);
    expect(get(timer).session).toBeNull();
    expect(get(flow.completionInProgress)).toBe(false);
  });

  it('a failing end stops before any points', async () => {
    await flow.startFocusOnTask(task('a'));
    bridge.handle('end_session', () => Promise.reject('database locked'));
    await flow.handleBeforeComplete();
    await flow.handleFocusComplete();
    expect(ops('trackSessionComplete')).toEqual([]);
    expect(get(flow.completionInProgress)).toBe(false);
  });

  it('"reschedule" sends the task to the inbox and feeds no progression', async () => {
    await flow.startFocusOnTask(task('a'));
    await flow.handleBeforeComplete();
    calls = [];
    await timer.end();
    await flow.handleEarlyStop('reschedule');
    expect(ops('updateTask')).toEqual([['a', { clearScheduledStart: true, status: 'inbox' }]]);
    expect(ops('trackSessionComplete')).toEqual([]);
    expect(ops('trackTaskComplete')).toEqual([]);
  });
});

describe('pause time-out', () => {
  async function pausedByHand(): Promise<void> {
    const pausedAt = isoAt(10, 20);
    bridge.handle('get_current_session', () =>
      session('a', { startedAt: isoAt(10), isPaused: true, pausedAt }),
    );
    vi.setSystemTime(at(10, 20));
    today.set([task('a', { title: 'Write report' })]);
    await timer.loadCurrentSession(true);
  }

  it('ends a session paused by hand at the first minute tick at 30 minutes, with the toast', async () => {
    await pausedByHand();
    vi.setSystemTime(at(10, 49));
    frame.now.set(new Date(at(10, 49)));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('end_session')).toHaveLength(0);
    vi.setSystemTime(at(10, 50));
    frame.now.set(new Date(at(10, 50)));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('end_session')).toHaveLength(1);
    expect(toasts).toEqual(["Saved 20m on Write report. It's still on your list."]);
    expect(ops('trackSessionComplete')).toEqual([[20, 3, 1]]);
    expect(ops('updateTask')).toEqual([]);
  });

  it('an end that fails credits nothing and shows no toast', async () => {
    await pausedByHand();
    bridge.handle('end_session', () => Promise.reject('database locked'));
    vi.setSystemTime(at(10, 50));
    frame.now.set(new Date(at(10, 50)));
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts).toEqual([]);
    expect(ops('trackSessionComplete')).toEqual([]);
  });

  it('a session without a task ends with the plain toast and no points', async () => {
    bridge.handle('get_current_session', () =>
      session('a', { taskId: null, startedAt: isoAt(10), isPaused: true, pausedAt: isoAt(10, 20) }),
    );
    vi.setSystemTime(at(10, 20));
    await timer.loadCurrentSession(true);
    vi.setSystemTime(at(10, 50));
    frame.now.set(new Date(at(10, 50)));
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts).toEqual(['Saved your progress from earlier.']);
    expect(ops('trackSessionComplete')).toEqual([]);
  });

  it.each([
    ['the time-out is off', { pauseTimeoutMinutes: 0 }, false],
    ['the session was paused automatically', { pauseTimeoutMinutes: 30 }, true],
  ])('does nothing when %s', async (_name, extra, auto) => {
    settings.update((s) => ({ ...s, ...extra }));
    bridge.handle('get_current_session', () =>
      session('a', {
        startedAt: isoAt(10),
        isPaused: true,
        pausedAt: isoAt(10, 20),
        autoPauseReason: auto ? 'idle' : null,
      }),
    );
    vi.setSystemTime(at(10, 20));
    await timer.loadCurrentSession(true);
    vi.setSystemTime(at(11, 30));
    frame.now.set(new Date(at(11, 30)));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('end_session')).toHaveLength(0);
  });
});

describe('automatic start', () => {
  const slotTask = (): TaskRecord => task('a', { scheduledStart: isoAt(10), estimatedMinutes: 30 });

  async function tickAt(ms: number): Promise<void> {
    vi.setSystemTime(ms);
    frame.now.set(new Date(ms));
    await vi.advanceTimersByTimeAsync(0);
  }

  it('starts the task whose slot holds the minute clock', async () => {
    today.set([slotTask()]);
    await tickAt(at(10, 5));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(1);
  });

  it.each<[string, () => void]>([
    ['automatic start is off', () => settings.set({ autoStartScheduledTasks: false })],
    ['the start-up is loading', () => frame.sessionStateLoaded.set(false)],
    ['the first sync has not finished', () => frame.autoStartEnabled.set(false)],
    ['a sync is being applied', () => (frame.syncCompletionRunning as Writable<boolean>).set(true)],
    ['the session was taken over', () => frame.sessionTransferredAway.set(true)],
    ['the task is done', () => today.set([{ ...slotTask(), status: 'done' }])],
    ['the slot is over', () => today.set([{ ...slotTask(), estimatedMinutes: 4 }])],
  ])('does not start when %s', async (_name, arrange) => {
    today.set([slotTask()]);
    arrange();
    await tickAt(at(10, 5));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(0);
  });

  it('skips a slot that already had a session', async () => {
    bridge.handle('get_focus_sessions', () => [
      session('a', { startedAt: isoAt(10, 1), endedAt: isoAt(10, 3) }),
    ]);
    today.set([slotTask()]);
    await tickAt(at(10, 5));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(0);
  });

  // The other device's session never reaches this device's ended list while it is open there,
  // so what was seen of it must count.
  it.each<[string, number, number, number]>([
    ['held by the other device during the slot', at(10, 1), at(10, 2), 0],
    ['held by the other device from before the slot into it', at(9, 50), at(10, 1), 0],
    ['of an earlier slot, seen only before this one', at(8), at(8, 20), 1],
  ])('a session %s decides the start', async (_name, startedAt, goneAt, starts) => {
    today.set([slotTask()]);
    vi.setSystemTime(startedAt);
    remote.set({ sessionId: 'remote-1', taskId: 'a', startedAt: new Date(startedAt).toISOString() });
    await tickAt(goneAt);
    remote.set(null);
    await tickAt(at(10, 5));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(starts);
  });

  it('counts a session the ended list already holds by its own end', async () => {
    bridge.handle('get_focus_sessions', () => [
      session('a', { id: 'remote-1', startedAt: isoAt(9), endedAt: isoAt(9, 30) }),
    ]);
    today.set([slotTask()]);
    vi.setSystemTime(at(9, 10));
    remote.set({ sessionId: 'remote-1', taskId: 'a', startedAt: isoAt(9) });
    await tickAt(at(9, 20));
    remote.set(null);
    await tickAt(at(10, 5));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(1);
  });

  it('counts its own session that was handed to the other device', async () => {
    today.set([slotTask()]);
    settings.set({ autoStartScheduledTasks: false });
    vi.setSystemTime(at(10, 1));
    await flow.startFocusOnTask(slotTask());
    frame.sessionTransferredAway.set(true);
    timer.clearLocalSession();
    settings.set({ autoStartScheduledTasks: true });
    // A later start elsewhere lifts the flag; the handed-away session still holds the slot.
    frame.sessionTransferredAway.set(false);
    await tickAt(at(10, 5));
    expect(bridge.callsOf('start_focus_session')).toHaveLength(1);
  });

  it('does not restart a task within 60 s of its session ending without completion', async () => {
    today.set([slotTask()]);
    settings.set({ autoStartScheduledTasks: false });
    vi.setSystemTime(at(10, 5));
    await flow.startFocusOnTask(slotTask());
    await timer.end();
    settings.set({ autoStartScheduledTasks: true });
    await tickAt(at(10, 5) + 30_000);
    expect(bridge.callsOf('start_focus_session')).toHaveLength(1);
    await tickAt(at(10, 5) + 61_000);
    expect(bridge.callsOf('start_focus_session')).toHaveLength(2);
  });
});

describe('pause shares and the recovery end', () => {
  it('reads the shares of today\'s ended sessions with pauses', async () => {
    vi.setSystemTime(at(12));
    bridge.handle('get_focus_sessions', () => [
      session('a', { startedAt: isoAt(10), endedAt: isoAt(10, 40), pausedDurationSeconds: 600,
        pauseIntervals: [{ start: isoAt(10, 20), end: isoAt(10, 30) }] }),
      session('b', { startedAt: isoAt(9), endedAt: isoAt(9, 30), pausedDurationSeconds: 300 }),
      session('before-four', { startedAt: isoAt(3), endedAt: isoAt(3, 30), pausedDurationSeconds: 300 }),
      session('no-pause', { startedAt: isoAt(9), endedAt: isoAt(9, 30), pausedDurationSeconds: 0 }),
      session('open', { startedAt: isoAt(11), pausedDurationSeconds: 60 }),
    ]);
    await flow.loadCompletedPauseFractions();
    const shares = get(flow.pauseShares);
    expect([...shares.keys()]).toEqual(['a', 'b']);
    expect(shares.get('a')).toEqual({ fraction: 0.25, relativeStart: 0.5 });
    expect(shares.get('b')?.fraction).toBeCloseTo(1 / 6);
    expect(shares.get('b')?.relativeStart).toBeCloseTo(5 / 6);
  });

  it('a failing read logs and keeps the shares', async () => {
    bridge.handle('get_focus_sessions', () => Promise.reject('database locked'));
    await flow.loadCompletedPauseFractions();
    expect(console.error).toHaveBeenCalledWith('[Init] loadCompletedPauseFractions failed:', 'database locked');
  });

  it('the recovery end credits the minutes given and marks the task done', async () => {
    frame.selectedTask.set(task('a'));
    await flow.handleRecoverySessionEnd({ detail: { durationMinutes: 600 } });
    expect(ops('trackSessionComplete')).toEqual([[600, 3, 1]]);
    expect(ops('updateTask')).toEqual([['a', { status: 'done', actualMinutes: 480 }]]);
    expect(get(frame.selectedTask)).toBeNull();
  });
});

describe('logicalDayStart', () => {
  it.each([
    ['03:59 belongs to the day before', at(3, 59), at(4, 0, 4)],
    ['04:00 begins the day', at(4, 0), at(4, 0)],
    ['23:00 is the same day', at(23, 0), at(4, 0)],
  ])('%s', (_name, ms, start) => expect(logicalDayStart(ms)).toBe(start));
});
