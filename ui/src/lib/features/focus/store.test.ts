import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { IpcError } from '$lib/ipc/invoke';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createRemoteSessionStore } from './remote-session';
import { createTimerStore, formatRemaining, type TimerStore } from './store';

const T0 = Date.parse('2026-03-05T09:00:00Z');
let bridge: FakeBridge;
let syncs: number;
let log: ReturnType<typeof vi.spyOn>;

function session(extra: Partial<FocusSessionRecord> = {}): FocusSessionRecord {
  return {
    id: 'abcdef0123456789',
    taskId: 'task-1',
    startedAt: new Date(T0).toISOString(),
    pausedDurationSeconds: 0,
    targetDurationMinutes: 25,
    elapsedOffsetSeconds: 0,
    isPaused: false,
    pauseIntervals: [],
    ...extra,
  };
}

function store(): TimerStore {
  return createTimerStore({
    now: () => Date.now(),
    remoteSession: createRemoteSessionStore(),
    sync: () => {
      syncs += 1;
      return Promise.resolve(null);
    },
  });
}

/** The timer commands and events sent, events written as "event→window". */
function sent(): string[] {
  return bridge.calls
    .filter((c) => !c.cmd.startsWith('plugin:event|listen'))
    .map((c) =>
      c.cmd === 'plugin:event|emit_to'
        ? `${String(c.args.event)}→${String((c.args.target as { label: string }).label)}`
        : c.cmd,
    );
}

function events(): string[] {
  return sent().filter((c) => c.includes('→'));
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  syncs = 0;
  bridge = installFakeBridge({
    handlers: {
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      validate_session_freshness: () => null,
      get_remote_active_session: () => null,
    },
  });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('remainingText', () => {
  it.each([
    [59, '0:59'],
    [1500, '25:00'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [0, '0:00'],
  ])('%d s reads %s', (seconds, text) => expect(formatRemaining(seconds)).toBe(text));
});

describe('start', () => {
  it.each([
    ['30 minutes with 2500 s elapsed is clamped to the target', 30, 2500, 30, 1800, '0:00'],
    ['no duration means 25 minutes', undefined, 0, 25, 0, '25:00'],
    ['0 minutes means 25 minutes', 0, 60, 25, 60, '24:00'],
    ['a negative offset counts as none', 10, -5, 10, 0, '10:00'],
  ])('%s', async (_name, minutes, offset, sentMinutes, sentOffset, remaining) => {
    bridge.handle('start_focus_session', () => session());
    const timer = store();
    expect(await timer.start('task-1', minutes, offset)).toBe(true);
    expect(bridge.callsOf('start_focus_session')).toEqual([
      { taskId: 'task-1', durationMinutes: sentMinutes, elapsedOffsetSeconds: sentOffset },
    ]);
    const s = get(timer);
    expect(s).toMatchObject({
      elapsedSeconds: sentOffset,
      isRunning: true,
      targetDurationSeconds: sentMinutes * 60,
      autoPausedReason: null,
      pauseIntervals: [],
    });
    expect(get(timer.remainingText)).toBe(remaining);
    expect(events()).toEqual(['timer-session-started→main', 'timer-session-started→quick-access']);
    expect(syncs).toBe(1);
    timer.destroy();
  });

  it('a failed start changes nothing and tells no window', async () => {
    bridge.handle('start_focus_session', () => Promise.reject('Task not found'));
    const timer = store();
    expect(await timer.start('task-1', 25)).toBe(false);
    expect(get(timer).session).toBeNull();
    expect(events()).toEqual([]);
    expect(syncs).toBe(0);
  });
});

describe('clock and heartbeat', () => {
  it('a running session beats every 10 s and counts each second', async () => {
    bridge.handle('start_focus_session', () => session());
    const timer = store();
    await timer.start('task-1', 25);
    await vi.advanceTimersByTimeAsync(9000);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(0);
    expect(get(timer).elapsedSeconds).toBe(9);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(2);
    expect(get(timer).elapsedSeconds).toBe(20);
    timer.destroy();
  });

  it('a session loaded as paused for idleness beats every 60 s without counting', async () => {
    const pausedAt = new Date(T0 - 60_000).toISOString();
    vi.setSystemTime(T0);
    bridge.handle('get_current_session', () =>
      session({
        startedAt: new Date(T0 - 600_000).toISOString(),
        isPaused: true,
        pausedAt,
        autoPauseReason: 'idle',
      }),
    );
    const timer = store();
    await timer.loadCurrentSession();
    expect(get(timer)).toMatchObject({ isRunning: true, autoPausedReason: 'idle', elapsedSeconds: 540 });
    expect(get(timer.needsRecovery)).toBe(true);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(2);
    expect(get(timer).elapsedSeconds).toBe(540);
    timer.destroy();
  });

  it('a mirror counts but sends no heartbeat', async () => {
    bridge.handle('get_current_session', () => null);
    bridge.handle('get_remote_active_session', () => ({
      deviceName: 'Laptop',
      taskId: 'task-9',
      startedAt: new Date(T0 - 120_000).toISOString(),
      targetDurationMinutes: 30,
      pausedDurationSeconds: 20,
      elapsedOffsetSeconds: 5,
      isStale: false,
    }));
    const timer = store();
    await timer.loadCurrentSession();
    expect(get(timer)).toMatchObject({
      isRemote: true,
      remoteDeviceName: 'Laptop',
      elapsedSeconds: 105,
      isRunning: true,
      targetDurationSeconds: 1800,
    });
    expect(get(timer.activeTaskId)).toBe('task-9');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(get(timer).elapsedSeconds).toBe(125);
    expect(bridge.callsOf('heartbeat_session')).toHaveLength(0);
    timer.destroy();
  });

  it('a paused mirror stands at the start of its open pause', async () => {
    bridge.handle('get_current_session', () => null);
    bridge.handle('get_remote_active_session', () => ({
      startedAt: new Date(T0 - 600_000).toISOString(),
      targetDurationMinutes: 25,
      isPaused: true,
      pauseIntervals: [{ start: new Date(T0 - 300_000).toISOString(), end: null }],
    }));
    const timer = store();
    await timer.loadCurrentSession();
    expect(get(timer)).toMatchObject({ isRemote: true, isRunning: false, elapsedSeconds: 300 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(timer).elapsedSeconds).toBe(300);
  });
  // Each pull reloads the copy; a copy paused without its open pause must not count down.
  it.each<[string, Record<string, unknown>, number]>([
    ['its open pause', { pauseIntervals: [{ start: new Date(T0 - 300_000).toISOString(), end: null }] }, 300],
    ['the moment the server heard of the pause', { updatedAt: new Date(T0 - 240_000).toISOString() }, 360],
    ['the value first shown, when nothing tells the pause', {}, 600],
  ])('a paused mirror reloaded every 5 s stands at %s', async (_name, extra, held) => {
    bridge.handle('get_current_session', () => null);
    bridge.handle('get_remote_active_session', () => ({
      startedAt: new Date(T0 - 600_000).toISOString(),
      targetDurationMinutes: 25,
      isPaused: true,
      taskId: 'task-9',
      ...extra,
    }));
    const timer = store();
    for (let i = 0; i < 4; i++) {
      await timer.loadCurrentSession();
      expect(get(timer)).toMatchObject({ isRemote: true, isRunning: false, elapsedSeconds: held });
      await vi.advanceTimersByTimeAsync(5000);
    }
    timer.destroy();
  });
});

describe('loadCurrentSession', () => {
  const nineHoursAgo = (): string => new Date(T0 - 9 * 3_600_000).toISOString();

  it.each([
    [false, 'stale', true],
    [true, null, false],
  ])('a session paused by hand 9 h after its start, keep=%s: reason %s', async (keep, reason, logged) => {
    bridge.handle('get_current_session', () =>
      session({ startedAt: nineHoursAgo(), isPaused: true, pausedAt: nineHoursAgo() }),
    );
    const timer = store();
    await timer.loadCurrentSession(keep);
    expect(get(timer)).toMatchObject({ isRunning: false, autoPausedReason: reason });
    expect(bridge.callsOf('validate_session_freshness')).toHaveLength(keep ? 0 : 1);
    const line = '[Timer] Paused session abcdef01 is 9h old, treating as stale';
    expect(log.mock.calls.some((c) => c[0] === line)).toBe(logged);
  });

  it('without keep the freshness verdict gives the reason when it advises recovery', async () => {
    bridge.handle('get_current_session', () => session());
    bridge.handle('validate_session_freshness', () => ({
      isStale: true,
      staleReason: 'max_duration',
      elapsedHours: 3,
      targetHours: 1,
      shouldShowRecovery: true,
    }));
    const timer = store();
    await timer.loadCurrentSession();
    expect(get(timer).autoPausedReason).toBe('max_duration');
    expect(get(timer.needsRecovery)).toBe(true);
    timer.destroy();
  });

  it('a target of 0 counts as 25 minutes', async () => {
    bridge.handle('get_current_session', () => session({ targetDurationMinutes: 0 }));
    const timer = store();
    await timer.loadCurrentSession();
    expect(get(timer).targetDurationSeconds).toBe(1500);
    timer.destroy();
  });

  it('a paused session gets one open interval at its pause, not a second on reload', async () => {
    const pausedAt = new Date(T0 - 60_000).toISOString();
    bridge.handle('get_current_session', () =>
      session({
        isPaused: true,
        pausedAt,
        startedAt: new Date(T0 - 600_000).toISOString(),
        pauseIntervals: [{ start: new Date(T0 - 500_000).toISOString(), end: new Date(T0 - 400_000).toISOString() }],
      }),
    );
    const timer = store();
    await timer.loadCurrentSession();
    await timer.loadCurrentSession(true);
    expect(get(timer).pauseIntervals).toEqual([
      { start: new Date(T0 - 500_000).toISOString(), end: new Date(T0 - 400_000).toISOString() },
      { start: pausedAt, end: null },
    ]);
  });

  it.each([
    ['stale', { isStale: true }],
    ['without a target', { targetDurationMinutes: null }],
    ['without a start', { startedAt: null }],
  ])('a remote session %s leaves the store empty', async (_name, extra) => {
    bridge.handle('get_current_session', () => null);
    bridge.handle('get_remote_active_session', () => ({
      startedAt: new Date(T0).toISOString(),
      targetDurationMinutes: 25,
      ...extra,
    }));
    const timer = store();
    await timer.loadCurrentSession();
    expect(get(timer)).toMatchObject({ session: null, isRemote: false });
    expect(get(timer.hasActiveSession)).toBe(false);
  });

  it('a failing read keeps the state', async () => {
    bridge.handle('start_focus_session', () => session());
    bridge.handle('get_current_session', () => Promise.reject('database locked'));
    const timer = store();
    await timer.start('task-1', 25);
    await timer.loadCurrentSession();
    expect(get(timer).session?.id).toBe('abcdef0123456789');
  });
});

describe('pause and resume', () => {
  it('pause opens an interval at the returned pause and saves it; resume closes it', async () => {
    const pausedAt = new Date(T0 + 5000).toISOString();
    bridge.handle('start_focus_session', () => session());
    bridge.handle('pause_session', () => session({ isPaused: true, pausedAt }));
    bridge.handle('resume_session', () => session());
    const timer = store();
    await timer.start('task-1', 25);
    await vi.advanceTimersByTimeAsync(5000);
    bridge.calls.length = 0;
    expect(await timer.pause()).toBe(true);
    expect(get(timer).isRunning).toBe(false);
    expect(bridge.callsOf('save_pause_intervals')).toEqual([{ intervals: [{ start: pausedAt, end: null }] }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await timer.resume()).toBe(true);
    expect(get(timer).pauseIntervals).toEqual([{ start: pausedAt, end: new Date(T0 + 65_000).toISOString() }]);
    expect(sent()).toEqual([
      'pause_session',
      'save_pause_intervals',
      'timer-session-paused→main',
      'timer-session-paused→quick-access',
      'resume_session',
      'save_pause_intervals',
      'timer-session-resumed→main',
      'timer-session-resumed→quick-access',
    ]);
    expect(syncs).toBe(3);
    timer.destroy();
  });

  it.each([
    ['pause', 'pause_session'],
    ['resume', 'resume_session'],
  ] as const)('a failing %s returns false, keeps the state and tells no window', async (op, cmd) => {
    bridge.handle('start_focus_session', () => session());
    bridge.handle(cmd, () => Promise.reject('Session is already paused'));
    const timer = store();
    await timer.start('task-1', 25);
    const before = get(timer);
    bridge.calls.length = 0;
    expect(await timer[op]()).toBe(false);
    expect(get(timer)).toEqual(before);
    expect(events()).toEqual([]);
    timer.destroy();
  });
});

describe('automatic pause', () => {
  async function running(): Promise<TimerStore> {
    bridge.handle('get_current_session', () => session());
    const timer = store();
    await timer.loadCurrentSession();
    return timer;
  }

  it('"idle" for a running session opens an interval now and stops the clock', async () => {
    const timer = await running();
    await vi.advanceTimersByTimeAsync(3000);
    await timer.handleAutoPause('idle');
    expect(get(timer)).toMatchObject({
      isRunning: false,
      autoPausedReason: 'idle',
      pauseIntervals: [{ start: new Date(T0 + 3000).toISOString(), end: null }],
    });
    const elapsed = get(timer).elapsedSeconds;
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(timer).elapsedSeconds).toBe(elapsed);
    expect(events()).toEqual([]);
  });

  it('"stale" for a session already paused keeps its single open interval', async () => {
    const pausedAt = new Date(T0 - 60_000).toISOString();
    bridge.handle('get_current_session', () =>
      session({ startedAt: new Date(T0 - 600_000).toISOString(), isPaused: true, pausedAt }),
    );
    const timer = store();
    await timer.loadCurrentSession();
    await timer.handleAutoPause('stale');
    expect(get(timer).pauseIntervals).toEqual([{ start: pausedAt, end: null }]);
    expect(get(timer).autoPausedReason).toBe('stale');
  });

  it('after "Keep going", a later idle pause shows an ordinary pause that resumes', async () => {
    const timer = await running();
    await timer.handleAutoPause('idle');
    bridge.handle('clear_auto_pause', () => null);
    bridge.handle('resume_session', () => session());
    expect(await timer.resumeFromAutoPause()).toBe(true);
    expect(get(timer)).toMatchObject({ isRunning: true, autoPausedReason: null });

    const pausedAt = new Date(T0 + 1000).toISOString();
    bridge.handle('get_current_session', () =>
      session({ isPaused: true, pausedAt, autoPauseReason: 'idle' }),
    );
    await vi.advanceTimersByTimeAsync(1000);
    await timer.handleAutoPause('idle');
    expect(log).toHaveBeenCalledWith('[Timer] Ignoring auto-pause for acknowledged session');
    const s = get(timer);
    expect(s.isRunning).toBe(false);
    expect(s.autoPausedReason).toBeNull();
    expect(get(timer.needsRecovery)).toBe(false);
    expect(s.pauseIntervals[s.pauseIntervals.length - 1]).toEqual({ start: pausedAt, end: null });

    bridge.calls.length = 0;
    expect(await timer.resume()).toBe(true);
    expect(sent()[0]).toBe('resume_session');
    timer.destroy();
  });

  it.each([
    ['the session is not paused', false, true],
    ['the session is still paused', true, false],
  ])('a failed auto-pause resume is accepted only when %s', async (_name, paused, result) => {
    const timer = await running();
    await timer.handleAutoPause('idle');
    bridge.handle('clear_auto_pause', () => null);
    bridge.handle('resume_session', () => Promise.reject('database locked'));
    bridge.handle('get_current_session', () => session({ isPaused: paused }));
    expect(await timer.resumeFromAutoPause()).toBe(result);
    expect(get(timer).isRunning).toBe(result);
    expect(get(timer).autoPausedReason).toBe(result ? null : 'idle');
    timer.destroy();
  });
});

describe('end, discard and the target', () => {
  async function started(): Promise<TimerStore> {
    bridge.handle('start_focus_session', () => session());
    const timer = store();
    await timer.start('task-1', 25);
    bridge.calls.length = 0;
    syncs = 0;
    return timer;
  }

  it.each([
    ['end', 'end_session', (t: TimerStore) => t.end()],
    ['endWithActualTime', 'end_session_with_duration', (t: TimerStore) => t.endWithActualTime(31)],
    ['discard', 'discard_session', (t: TimerStore) => t.discard()],
  ])('%s empties the store, tells both windows and synchronises', async (_name, cmd, op) => {
    const timer = await started();
    bridge.handle(cmd, () => (cmd === 'discard_session' ? null : session({ endedAt: new Date(T0).toISOString() })));
    expect(await op(timer)).toBeTruthy();
    expect(get(timer).session).toBeNull();
    expect(sent()).toEqual([cmd, 'timer-session-ended→main', 'timer-session-ended→quick-access']);
    expect(syncs).toBe(1);
  });

  // The kind decides: a session the back end no longer holds is dropped here too.
  const gone = new IpcError('No active focus session', 'not_found');
  it.each([
    ['end', 'end_session', gone, true],
    ['end', 'end_session', new IpcError('No active session', 'not_found'), true],
    ['end', 'end_session', 'No active focus session', false],
    ['end', 'end_session', new IpcError('database is locked', 'database_busy', 5), false],
    ['endWithActualTime', 'end_session_with_duration', gone, false],
    ['discard', 'discard_session', gone, false],
  ] as const)('%s (%s) failing with "%s"', async (op, cmd, error, emptied) => {
    const timer = await started();
    bridge.handle(cmd, () => Promise.reject(error));
    const result = op === 'endWithActualTime' ? await timer.endWithActualTime(10) : await timer[op]();
    expect(result === null || result === false).toBe(true);
    expect(get(timer).session === null).toBe(emptied);
    expect(events()).toEqual([]);
    expect(syncs).toBe(0);
    timer.destroy();
  });

  it('extend sends the new target rounded up; setTargetDuration sends the minutes', async () => {
    const timer = await started();
    bridge.handle('update_session_duration', () => null);
    await timer.extend(0.5);
    expect(get(timer).targetDurationSeconds).toBe(1530);
    await timer.setTargetDuration(40);
    expect(get(timer).targetDurationSeconds).toBe(2400);
    timer.reset();
    await timer.setTargetDuration(15);
    expect(get(timer).targetDurationSeconds).toBe(0);
    expect(bridge.callsOf('update_session_duration')).toEqual([
      { newDurationMinutes: 26 },
      { newDurationMinutes: 40 },
      { newDurationMinutes: 15 },
    ]);
  });

  it('reset stops the clock and forgets the acknowledged session without the back end', async () => {
    const timer = await started();
    timer.reset();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.calls).toEqual([]);
    expect(get(timer)).toMatchObject({ session: null, elapsedSeconds: 0, isRunning: false });
  });
});
