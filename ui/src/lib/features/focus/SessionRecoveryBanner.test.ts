import { fireEvent, render, screen } from '@testing-library/svelte';
import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { FocusSessionRecord, SessionValidation } from '$lib/features/focus/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createRemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTimerStore } from '$lib/features/focus/store';
import SessionRecoveryBanner from './SessionRecoveryBanner.svelte';

// Local times: the warning shows the local time of day.
const at = (h: number, m: number, s = 0) => new Date(2026, 2, 5, h, m, s).getTime();
const NOW = at(10, 0);
let bridge: FakeBridge;

function session(elapsedSeconds: number, extra: Partial<FocusSessionRecord> = {}): FocusSessionRecord {
  return {
    id: 'session-1',
    taskId: 'task-1',
    startedAt: new Date(NOW - elapsedSeconds * 1000).toISOString(),
    pausedDurationSeconds: 0,
    targetDurationMinutes: 25,
    elapsedOffsetSeconds: 0,
    isPaused: true,
    pausedAt: new Date(NOW).toISOString(),
    autoPauseReason: 'idle',
    ...extra,
  };
}

const task = (id: string, title: string, start: number | null, status = 'scheduled'): TaskRecord => ({
  id,
  title,
  status,
  createdAt: '2026-03-01T08:00:00Z',
  scheduledStart: start === null ? null : new Date(start).toISOString(),
});

async function show(
  current: FocusSessionRecord,
  { tasks = [] as TaskRecord[], use24HourTime = true, validation = null as SessionValidation | null } = {},
) {
  bridge.handle('get_current_session', () => current);
  bridge.handle('validate_session_freshness', () => validation);
  const timer = createTimerStore({ remoteSession: createRemoteSessionStore(), sync: () => Promise.resolve(null) });
  await timer.loadCurrentSession();
  const events: unknown[] = [];
  render(SessionRecoveryBanner, {
    timer,
    tasks: writable(tasks),
    settings: writable({ use24HourTime }),
    onsessionEnding: () => void events.push('ending'),
    onsessionEnded: (detail: unknown) => void events.push(['ended', detail]),
    onsessionDiscarded: () => void events.push('discarded'),
  });
  await vi.advanceTimersByTimeAsync(0);
  return { timer, events };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const banner = () => screen.queryByTestId('session-recovery-banner');

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = installFakeBridge({
    handlers: {
      get_remote_active_session: () => null,
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      end_session_with_duration: () => ({ ...session(0), endedAt: new Date().toISOString() }),
      discard_session: () => null,
      clear_auto_pause: () => null,
      resume_session: () => session(20, { isPaused: false, pausedAt: null, autoPauseReason: null }),
    },
  });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SessionRecoveryBanner', () => {
  it.each([
    ['idle', null, 'Looks like you stepped away'],
    ['max_duration', null, 'You kept going for a while there'],
    ['stale', null, 'Welcome back. Found a session from earlier'],
    [
      null,
      { isStale: true, staleReason: null, elapsedHours: 3, targetHours: 1, shouldShowRecovery: true },
      'Session paused',
    ],
  ] as const)('reason %s is titled "%s"', async (reason, validation, title) => {
    await show(session(600, { autoPauseReason: reason }), { validation });
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText('Your progress was saved. What would you like to do?')).toBeTruthy();
    expect(banner()?.getAttribute('role')).toBe('status');
  });

  it('is absent while nothing waits for recovery', async () => {
    await show(session(600, { autoPauseReason: null, isPaused: false, pausedAt: null }));
    expect(banner()).toBeNull();
  });

  it('"Save" after 20 s logs 1 minute and hands the end on; the banner then goes', async () => {
    const { events } = await show(session(20));
    await fireEvent.click(button('Save 1m of focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('end_session_with_duration')).toEqual([{ actualMinutes: 1 }]);
    expect(events).toEqual(['ending', ['ended', { durationMinutes: 1 }]]);
    expect(banner()).toBeNull();
  });

  it.each([
    [89, 'Save 1m of focus', 1],
    [90, 'Save 2m of focus', 2],
    [600 * 60, 'Save 600m of focus', 480],
  ])('after %s s it offers "%s" and logs %s', async (elapsed, label, logged) => {
    const { events } = await show(session(elapsed));
    await fireEvent.click(button(label));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('end_session_with_duration')).toEqual([{ actualMinutes: logged }]);
    expect(events).toContainEqual(['ended', { durationMinutes: logged }]);
  });

  it('a save the back end refused is not handed on as ended, and the banner stays', async () => {
    bridge.handle('end_session_with_duration', () => Promise.reject('database locked'));
    const { events } = await show(session(600));
    await fireEvent.click(button('Save 10m of focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual(['ending']);
    expect(banner()).toBeTruthy();
    expect(button('Save 10m of focus').disabled).toBe(false);
  });

  it('every button is held while one runs, with its running label', async () => {
    let release: (v: unknown) => void = () => {};
    bridge.handle('discard_session', () => new Promise((r) => (release = r)));
    await show(session(600));
    await fireEvent.click(button('Discard'));
    await vi.advanceTimersByTimeAsync(0);
    expect(button('Discarding...').disabled).toBe(true);
    for (const name of ['Save 10m of focus', 'Keep going', 'Adjust']) expect(button(name).disabled).toBe(true);
    release(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(banner()).toBeNull();
  });

  it('"Keep going" resumes from the automatic pause', async () => {
    await show(session(600));
    await fireEvent.click(button('Keep going'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(
      expect.arrayContaining(['clear_auto_pause', 'resume_session']),
    );
    expect(banner()).toBeNull();
  });

  it('"Discard" discards and says so', async () => {
    const { events } = await show(session(600));
    await fireEvent.click(button('Discard'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('discard_session')).toHaveLength(1);
    expect(events).toEqual(['ending', 'discarded']);
  });
});

describe('SessionRecoveryBanner adjust view', () => {
  async function adjust(elapsed = 600) {
    const shown = await show(session(elapsed));
    await fireEvent.click(button('Adjust'));
    return { ...shown, field: screen.getByLabelText('Minutes to log') as HTMLInputElement };
  }

  it('starts from the saved minutes, capped at 480, and goes back', async () => {
    const { field } = await adjust(600 * 60);
    expect(field.value).toBe('480');
    expect(screen.getByText('How long do you want to log?')).toBeTruthy();
    await fireEvent.click(button('Back'));
    expect(button('Save 600m of focus')).toBeTruthy();
  });

  it('an empty field offers "Close without logging", which discards', async () => {
    const { field, events } = await adjust();
    await fireEvent.input(field, { target: { value: '' } });
    await fireEvent.click(button('Close without logging'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('discard_session')).toHaveLength(1);
    expect(bridge.callsOf('end_session_with_duration')).toEqual([]);
    expect(events).toEqual(['ending', 'discarded']);
  });

  it.each([
    // typed, label, field after blur, minutes logged
    ['12', 'Log 12m and close', '12', 12],
    ['1000', 'Log 480m and close', '480', 480],
    ['-5', 'Close without logging', '0', null],
    ['0', 'Close without logging', '0', null],
  ])('typing %s offers "%s", reads %s on blur', async (typed, label, after, logged) => {
    const { field } = await adjust();
    await fireEvent.input(field, { target: { value: typed } });
    expect(button(label)).toBeTruthy();
    await fireEvent.blur(field);
    expect(field.value).toBe(after);
    await fireEvent.click(button(label));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('end_session_with_duration')).toEqual(
      logged === null ? [] : [{ actualMinutes: logged }],
    );
    expect(bridge.callsOf('discard_session')).toHaveLength(logged === null ? 1 : 0);
  });
});

describe('SessionRecoveryBanner resume warning', () => {
  const mine = task('task-1', 'Deep work', at(9, 30), 'in_progress');

  it.each([
    // the other tasks, 24-hour clock, line shown
    [[task('b', 'Standup', at(10, 10))], true, 'Resuming pushes Standup to 10:24.'],
    [[task('b', 'Standup', at(10, 10))], false, 'Resuming pushes Standup to 10:24 AM.'],
    // The earliest after this task's start is the one named.
    [
      [task('c', 'Lunch', at(10, 20)), task('b', 'Standup', at(10, 10)), task('d', 'Old', at(9, 0))],
      true,
      'Resuming pushes Standup to 10:24.',
    ],
    // Starts after the projected end: nothing in the way.
    [[task('b', 'Standup', at(10, 30))], true, null],
    // Done and inbox tasks are not in the way; neither is the earliest that ends up later.
    [[task('b', 'Standup', at(10, 10), 'done'), task('e', 'Review', at(10, 40))], true, null],
  ])('with %j (24h %s) the line reads %s', async (others, use24HourTime, line) => {
    // 20 s of a 25-minute plan: resuming now ends at 10:24:40.
    await show(session(20), { tasks: [mine, ...others], use24HourTime });
    const shown = screen.queryByText(/^Resuming pushes/);
    expect(shown?.textContent?.trim() ?? null).toBe(line);
  });

  it('a task without a start warns of nothing', async () => {
    await show(session(20), {
      tasks: [{ ...mine, scheduledStart: null }, task('b', 'Standup', at(10, 10))],
    });
    expect(screen.queryByText(/^Resuming pushes/)).toBeNull();
  });
});
