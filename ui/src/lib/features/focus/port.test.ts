import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settingsStore } from '$lib/features/settings/store';
import type { FrameState } from '$lib/frame/ports';
import { testFrameState } from '$lib/frame/testing/frame-state';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { timerStore } from '$lib/features/focus/store';
import { thoughtTrapFor } from '$lib/features/thoughts/prompt';
import { celebration } from '$lib/features/celebration/store';
import type { FocusFlowDeps } from './flow';
import { focusFlowHandlers } from './port';

const NOW = Date.parse('2026-03-05T10:00:00Z');
let bridge: FakeBridge;

// The flow's other stores stay out of these tests, as in a frame with no other feature plugged in.
const apart: Partial<FocusFlowDeps> = {
  updateTask: () => Promise.resolve(null),
  sync: () => Promise.resolve(null),
  refreshStats: () => Promise.resolve(),
  currentStreak: () => 0,
  trackSessionComplete: () => Promise.resolve(null),
  trackTaskComplete: () => Promise.resolve(null),
  celebrate: () => {},
};

function frameState(): FrameState {
  return testFrameState({ now: writable(new Date(NOW)) });
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = installFakeBridge({
    handlers: {
      start_focus_session: (a) => ({ id: 's1', taskId: a.taskId, startedAt: new Date().toISOString(), targetDurationMinutes: 25 }),
      end_session: () => ({ id: 's1', taskId: 'a', startedAt: new Date(NOW).toISOString(), endedAt: new Date().toISOString() }),
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      get_focus_sessions: () => [],
    },
  });
});
afterEach(() => {
  timerStore.reset();
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the focus port', () => {
  it.each([
    // auto prompt on, the prompt opens for the session
    [true, true],
    [false, false],
  ])('a completed session with the automatic prompt %s opens the frame\'s thought-trap prompt: %s', async (autoPrompt, opens) => {
    bridge.handle('get_settings', () => ({ thoughtTrapEnabled: true, thoughtTrapAutoPrompt: autoPrompt }));
    await settingsStore.load();
    const frame = frameState();
    const flow = focusFlowHandlers(frame, apart);
    const task: TaskRecord = { id: 'a', title: 'Plan', status: 'scheduled', createdAt: '2026-03-05T08:00:00Z' };
    frame.selectedTask.set(task);
    await timerStore.start('a', 25, 0);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    await flow.handleBeforeComplete();
    await flow.handleFocusComplete();
    await vi.advanceTimersByTimeAsync(1500);
    expect(get(thoughtTrapFor(frame).open)).toBe(opens);
    // The session stays held either way: a manual opening follows it up.
    expect(get(thoughtTrapFor(frame).sessionId)).toBe('s1');
  });

  it('the automatic prompt waits until the celebrations of the session have gone', async () => {
    bridge.handle('get_settings', () => ({ thoughtTrapEnabled: true, thoughtTrapAutoPrompt: true }));
    await settingsStore.load();
    // jsdom has no canvas to draw confetti on.
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-reduced-motion: reduce)' }));
    // The session's toast, and two level-ups its experience reached.
    const celebrate = () => {
      celebration.celebrate('session', 40);
      celebration.levelUp(3);
      celebration.levelUp(4);
    };
    const frame = frameState();
    const flow = focusFlowHandlers(frame, { ...apart, celebrate });
    frame.selectedTask.set({ id: 'a', title: 'Plan', status: 'scheduled', createdAt: '2026-03-05T08:00:00Z' });
    await timerStore.start('a', 25, 0);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    await flow.handleBeforeComplete();
    await flow.handleFocusComplete();
    const open = thoughtTrapFor(frame).open;
    await vi.advanceTimersByTimeAsync(1500);
    expect([get(open), get(celebration.showToast)]).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(3000);
    expect([get(open), get(celebration.toastMessage)]).toEqual([false, 'Level 4!']);
    await vi.advanceTimersByTimeAsync(5000);
    expect([get(open), get(celebration.showToast)]).toEqual([true, false]);
    vi.unstubAllGlobals();
  });

  it.each([
    ['the creative block type', ['__block_type_creative__'], 1.5],
    ['the first type for a task without one', [], 2],
  ])('a completed session on a task of %s earns its multiplier', async (_name, tags, multiplier) => {
    const trackSessionComplete = vi.fn(() => Promise.resolve(null));
    const frame = frameState();
    const flow = focusFlowHandlers(frame, { ...apart, trackSessionComplete });
    frame.selectedTask.set({ id: 'a', title: 'Plan', status: 'scheduled', tags, createdAt: '2026-03-05T08:00:00Z' });
    await timerStore.start('a', 25, 0);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    await flow.handleBeforeComplete();
    await flow.handleFocusComplete();
    expect(trackSessionComplete).toHaveBeenCalledWith(10, 0, multiplier);
  });
});
