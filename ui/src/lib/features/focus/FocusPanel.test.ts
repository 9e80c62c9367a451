import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createRemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTimerStore, type TimerStore } from '$lib/features/focus/store';
import FocusPanel from './FocusPanel.svelte';

const NOW = Date.parse('2026-03-05T10:00:00Z');
let bridge: FakeBridge;
let order: string[];

function session(elapsedSeconds: number, extra: Partial<FocusSessionRecord> = {}): FocusSessionRecord {
  return {
    id: 'session-1',
    taskId: 'task-1',
    startedAt: new Date(NOW - elapsedSeconds * 1000).toISOString(),
    pausedDurationSeconds: 0,
    targetDurationMinutes: 25,
    elapsedOffsetSeconds: 0,
    isPaused: false,
    ...extra,
  };
}

async function show(current: FocusSessionRecord | null, props: Record<string, unknown> = {}) {
  bridge.handle('get_current_session', () => current);
  const timer: TimerStore = createTimerStore({
    remoteSession: createRemoteSessionStore(),
    sync: () => Promise.resolve(null),
  });
  await timer.loadCurrentSession();
  const spies = {
    onBeforeComplete: vi.fn(() => void order.push('before')),
    onComplete: vi.fn(() => void order.push('complete')),
    onEarlyStop: vi.fn((choice: string) => void order.push(`early:${choice}`)),
  };
  const view = render(FocusPanel, { timer, ...spies, ...props });
  await vi.advanceTimersByTimeAsync(0);
  return { timer, view, ...spies };
}

const sent = (cmd: string) => bridge.callsOf(cmd);
const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  order = [];
  bridge = installFakeBridge({
    handlers: {
      validate_session_freshness: () => null,
      get_remote_active_session: () => null,
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      update_session_duration: () => null,
      end_session: () => {
        order.push('end');
        return { ...session(0), endedAt: new Date().toISOString() };
      },
      end_session_with_duration: () => {
        order.push('end-with');
        return { ...session(0), endedAt: new Date().toISOString() };
      },
      pause_session: () => session(600, { isPaused: true, pausedAt: new Date().toISOString() }),
    },
  });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('FocusPanel finishing', () => {
  it.each([
    // elapsed seconds of a 25-minute session, outcome
    ['2 minutes left', 23 * 60, 'stop-early'],
    ['61 s left', 25 * 60 - 61, 'stop-early'],
    ['60 s left', 25 * 60 - 60, 'complete'],
    ['45 s left', 25 * 60 - 45, 'complete'],
    ['14:59 over', 25 * 60 + 899, 'complete'],
    ['15:00 over', 25 * 60 + 900, 'overrun'],
  ])('with %s the finish button gives %s', async (_name, elapsed, outcome) => {
    const { onComplete } = await show(session(elapsed));
    await fireEvent.click(button('Done')!);
    await vi.advanceTimersByTimeAsync(0);
    const dialog = screen.queryByRole('dialog');
    if (outcome === 'complete') {
      expect(dialog).toBeNull();
      expect(order).toEqual(['before', 'end', 'complete']);
      expect(onComplete).toHaveBeenCalledWith(0, Math.floor(elapsed / 60));
    } else if (outcome === 'stop-early') {
      expect(dialog?.getAttribute('aria-label')).toBe('Stop early confirmation');
      expect(screen.getByText('Stop early?')).toBeTruthy();
      expect(sent('end_session')).toEqual([]);
    } else {
      expect(dialog?.getAttribute('aria-label')).toBe('Log overrun time');
      expect(screen.getByText('You kept going.')).toBeTruthy();
      expect(
        screen.getByText('15m extra on top of your 25m plan. How long do you want to log?'),
      ).toBeTruthy();
      expect((screen.getByLabelText('Minutes to log') as HTMLInputElement).value).toBe('25');
      expect(sent('end_session')).toEqual([]);
    }
  });

  it('a second click while the finish runs is ignored', async () => {
    let release: (value: unknown) => void = () => {};
    bridge.handle('end_session', () => new Promise((resolve) => (release = resolve)));
    await show(session(25 * 60 - 45));
    await fireEvent.click(button('Done')!);
    await fireEvent.click(button('Done')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('end_session')).toHaveLength(1);
    release({ ...session(0), endedAt: new Date().toISOString() });
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['before', 'complete']);
  });

  it('stop early, finished: completes with the whole minutes, then reports "completed"', async () => {
    const { onComplete, onEarlyStop } = await show(session(10 * 60 + 59));
    await fireEvent.click(button('Done')!);
    await fireEvent.click(screen.getByText('Yes, I finished the task early'));
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['before', 'end', 'complete', 'early:completed']);
    expect(onComplete).toHaveBeenCalledWith(0, 10);
    expect(onEarlyStop).toHaveBeenCalledWith('completed');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stop early, move: ends without completing, then reports "reschedule"', async () => {
    const { onComplete } = await show(session(600));
    await fireEvent.click(button('Done')!);
    await fireEvent.click(screen.getByText('No, move to another time'));
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['before', 'end', 'early:reschedule']);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
    ['a click outside', () => fireEvent.click(screen.getByTestId('stop-early-backdrop'))],
    ['Close', () => fireEvent.click(screen.getByText('Close'))],
  ])('%s closes "Stop early?" without action', async (_name, act) => {
    await show(session(600));
    await fireEvent.click(button('Done')!);
    await act();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(order).toEqual([]);
    expect(sent('end_session')).toEqual([]);
  });
});

describe('FocusPanel overrun dialog', () => {
  async function overrun(elapsed = 40 * 60) {
    const shown = await show(session(elapsed));
    await fireEvent.click(button('Done')!);
    return { ...shown, field: screen.getByLabelText('Minutes to log') as HTMLInputElement };
  }

  it('"Just the plan" logs the target minutes', async () => {
    const { onComplete } = await overrun();
    await fireEvent.click(screen.getByText('Just the plan (25m)'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('end_session_with_duration')).toEqual([{ actualMinutes: 25 }]);
    expect(order).toEqual(['before', 'end-with', 'complete']);
    expect(onComplete).toHaveBeenCalledWith(0, 25);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    // typed, field after, minutes logged (40 elapsed)
    ['0', '25', 25],
    ['abc', '25', 25],
    ['', '25', 25],
    ['3x0', '30', 30],
    ['500', '500', 40],
    ['-7', '7', 7],
  ])('typing "%s" leaves %s and logs %s', async (typed, after, logged) => {
    const { field } = await overrun();
    await fireEvent.input(field, { target: { value: typed } });
    expect(field.value).toBe(after);
    await fireEvent.click(screen.getByText('Log'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('end_session_with_duration')).toEqual([{ actualMinutes: logged }]);
  });

  it('shows the elapsed range, and "Log everything" completes as the finish button does', async () => {
    const { onComplete } = await overrun();
    expect(screen.getByText('1 to 40m')).toBeTruthy();
    await fireEvent.click(screen.getByText('Log everything (40m)'));
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['before', 'end', 'complete']);
    expect(onComplete).toHaveBeenCalledWith(0, 40);
    expect(sent('end_session_with_duration')).toEqual([]);
  });

  it('closes and frees the finish when the session goes away while it is open', async () => {
    const { timer } = await overrun();
    timer.clearLocalSession();
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    bridge.handle('get_current_session', () => session(25 * 60 - 45));
    await timer.loadCurrentSession();
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(button('Done')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('end_session')).toHaveLength(1);
  });
});

describe('FocusPanel compact view', () => {
  it.each([
    [31, false],
    [30, true],
    [0, true],
  ])('with %s s left "+5m" shown: %s', async (left, shown) => {
    await show(session(25 * 60 - left));
    expect(button('+5m') !== null).toBe(shown);
  });

  it('"+5m" over time turns the overrun back into a countdown', async () => {
    const { timer } = await show(session(25 * 60 + 125));
    expect(screen.getByTestId('overrun').textContent).toBe('+2:05');
    expect(screen.getByText('over time')).toBeTruthy();
    await fireEvent.click(button('+5m')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('update_session_duration')).toEqual([{ newDurationMinutes: 30 }]);
    expect(get(timer.remainingText)).toBe('2:55');
    expect(screen.queryByTestId('overrun')).toBeNull();
    expect(screen.getByText('2:55')).toBeTruthy();
  });

  it.each([
    // elapsed, paused, category, status line
    [600, false, 'cooking', 'Chef mode'],
    [600, true, 'cooking', 'Paused'],
    [25 * 60 + 10, false, 'rest', 'No rush'],
    [25 * 60 + 10, false, 'work', 'Keep going!'],
  ])('at %s s (paused %s, %s) the status reads %s', async (elapsed, paused, taskCategory, text) => {
    const extra = paused ? { isPaused: true, pausedAt: new Date(NOW).toISOString() } : {};
    await show(session(elapsed, extra), { taskCategory });
    expect(screen.getByRole('status').textContent?.trim()).toBe(text);
    expect(button(paused ? 'Resume' : 'Pause')).toBeTruthy();
  });

  it('pauses the running session', async () => {
    await show(session(600));
    await fireEvent.click(button('Pause')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('pause_session')).toHaveLength(1);
  });

  it('in subtask mode offers the subtask\'s "Done" and calls the finish "End"', async () => {
    const onadvanceSubtask = vi.fn();
    await show(session(600), {
      taskTitle: 'Clean the flat',
      activeSubtaskTitle: 'Kitchen',
      subtaskProgress: '2 of 3',
      subtaskColor: '#abcdef',
      onadvanceSubtask,
    });
    expect(screen.getByText('Kitchen')).toBeTruthy();
    expect(screen.getByText('· 2 of 3')).toBeTruthy();
    await fireEvent.click(screen.getByTitle("Mark 'Kitchen' as done"));
    expect(onadvanceSubtask).toHaveBeenCalledTimes(1);
    expect(button('End')).toBeTruthy();
    expect(screen.getByTestId('ring-arc').getAttribute('stroke')).toBe('#abcdef');
  });

  it('the ring takes the subtask colour, else the block colour, and peach once time is up', async () => {
    const first = await show(session(600), { blockTypeColor: '#112233' });
    expect(screen.getByTestId('ring-arc').getAttribute('stroke')).toBe('#112233');
    first.view.unmount();
    await show(session(25 * 60 + 5), { blockTypeColor: '#112233' });
    expect(screen.getByTestId('ring-arc').getAttribute('stroke')).toBe('#FFDAB9');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuetext')).toBe('complete');
  });
});

describe('FocusPanel views', () => {
  it('without a session asks for one and asks for a task', async () => {
    await show(null);
    expect(screen.getByText('Select a task to start focusing')).toBeTruthy();
    // Once by the test's own load, once by the panel.
    expect(sent('get_current_session')).toHaveLength(2);
  });

  it.each([
    [null, false, 'Running on another device', 'Pause', 'bg-mint'],
    ['Desk PC', true, 'Paused on Desk PC', 'Resume', 'bg-lilac'],
  ])('mirrors a session of %s (paused %s)', async (deviceName, isPaused, line, label, dot) => {
    bridge.handle('get_remote_active_session', () => ({
      deviceName,
      taskId: 'task-9',
      startedAt: new Date(NOW - 600_000).toISOString(),
      targetDurationMinutes: 25,
      isPaused,
      pauseIntervals: isPaused ? [{ start: new Date(NOW - 60_000).toISOString(), end: null }] : [],
    }));
    const onremotePauseResume = vi.fn();
    const onremoteEnd = vi.fn();
    await show(null, { onremotePauseResume, onremoteEnd });
    const status = screen.getByRole('status');
    expect(status.textContent?.replace(/\s+/g, ' ').trim()).toBe(line);
    expect(status.getAttribute('aria-live')).toBe('polite');
    expect(status.getAttribute('aria-atomic')).toBe('true');
    const mark = screen.getByTestId('remote-dot');
    expect(mark.classList.contains(dot)).toBe(true);
    expect(mark.classList.contains('animate-pulse')).toBe(!isPaused);
    expect(button(label)!.querySelector('svg')).toBeTruthy();
    expect(button('Done')!.querySelector('svg')).toBeTruthy();
    await fireEvent.click(button(label)!);
    await fireEvent.click(button('Done')!);
    expect(onremotePauseResume).toHaveBeenCalledTimes(1);
    expect(onremoteEnd).toHaveBeenCalledTimes(1);
    expect(sent('pause_session')).toEqual([]);
  });

  it('the window event and the buttons toggle fullscreen; the listener goes with the panel', async () => {
    const removed = vi.spyOn(window, 'removeEventListener');
    const { view } = await show(session(25 * 60 + 65), { taskCategory: 'rest' });
    window.dispatchEvent(new CustomEvent('lw-toggle-focus-fullscreen'));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('[data-view="focus-fullscreen"]')).toBeTruthy();
    expect(screen.getByText('over time, no rush')).toBeTruthy();
    expect(button('Complete')).toBeTruthy();
    await fireEvent.click(button('Exit fullscreen')!);
    expect(document.querySelector('[data-view="focus-compact"]')).toBeTruthy();
    await fireEvent.click(button('Fullscreen')!);
    expect(document.querySelector('[data-view="focus-fullscreen"]')).toBeTruthy();
    view.unmount();
    expect(removed).toHaveBeenCalledWith('lw-toggle-focus-fullscreen', expect.any(Function));
  });

  it('fullscreen is a dialog that holds the focus, and Escape or Exit give it back to its opener', async () => {
    // jsdom lays nothing out; the trap reaches only what is laid out.
    vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
    await show(session(60));
    const expand = button('Fullscreen')!;
    expand.focus();
    await fireEvent.click(expand);
    await vi.advanceTimersByTimeAsync(0);
    const dialog = screen.getByRole('dialog', { name: 'Focus Session' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(button('Pause'));
    // Tab from the last control wraps to the first, never onto the covered page.
    button('Exit fullscreen')!.focus();
    await fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(button('Pause'));

    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button('Fullscreen'));

    await fireEvent.click(button('Fullscreen')!);
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(button('Exit fullscreen')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(document.activeElement).toBe(button('Fullscreen'));
  });

  it('the event does nothing without a session', async () => {
    await show(null);
    window.dispatchEvent(new CustomEvent('lw-toggle-focus-fullscreen'));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('[data-view="focus-fullscreen"]')).toBeNull();
  });
});
