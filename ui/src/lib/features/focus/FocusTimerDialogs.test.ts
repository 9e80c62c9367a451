import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, readable, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FrameState } from '$lib/frame/ports';
import type { ExternalEvent } from '$lib/features/calendar/commands';
import { testFrameState } from '$lib/frame/testing/frame-state';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { timerStore } from '$lib/features/focus/store';
import FocusTimerDialogs from './FocusTimerDialogs.svelte';
import type { FocusFlowDeps } from './flow';
import { flowFor, focusFlowHandlers } from './port';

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
  return testFrameState({ sessionStateLoaded: writable(false) });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-05T10:00:00Z') });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge = installFakeBridge({
    handlers: {
      start_focus_session: (a) => ({ id: 's1', taskId: a.taskId, startedAt: new Date().toISOString() }),
      heartbeat_session: () => null,
    },
  });
});
afterEach(() => {
  timerStore.reset();
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('FocusTimerDialogs', () => {
  it('shows the duration choice the frame\'s flow opened and starts the chosen session', async () => {
    const frame = frameState();
    const handlers = focusFlowHandlers(frame, apart);
    const flow = flowFor(frame)!;
    expect(flow).toBe(handlers);
    render(FocusTimerDialogs, { frame });
    const task: TaskRecord = { id: 'a', title: 'Plan', status: 'inbox', createdAt: '2026-03-05T08:00:00Z' };
    await flow.handleTaskStartFocus(task);
    await vi.advanceTimersByTimeAsync(0);
    expect(get(handlers.dialogOpen!)).toBe(true);
    await fireEvent.click(screen.getByText('45m'));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('start_focus_session')).toEqual([
      { taskId: 'a', durationMinutes: 45, elapsedOffsetSeconds: 0 },
    ]);
  });

  describe('with a calendar event ahead', () => {
    // 10:00Z now; the event runs 10:10 to 10:40.
    const standup: ExternalEvent = {
      id: 'e1', sourceId: 's', uid: 'u1', title: 'Standup', location: 'Room 4',
      startTime: '2026-03-05T10:10:00Z', endTime: '2026-03-05T10:40:00Z', allDay: false,
    };

    async function open() {
      const frame = frameState();
      focusFlowHandlers(frame, { ...apart, externalEvents: readable([standup]) });
      const flow = flowFor(frame)!;
      render(FocusTimerDialogs, { frame });
      await flow.handleTaskStartFocus({ id: 'a', title: 'Plan', status: 'inbox', createdAt: '2026-03-05T08:00:00Z' });
      await vi.advanceTimersByTimeAsync(0);
      return flow;
    }

    it('a duration that overlaps it asks first; Cancel keeps the duration choice open', async () => {
      await open();
      await fireEvent.click(screen.getByText('25m'));
      await vi.advanceTimersByTimeAsync(0);
      const warning = screen.getByRole('dialog', { name: 'Schedule conflict warning' });
      expect(warning.textContent).toContain('Your 25min focus session overlaps with:');
      expect(warning.textContent).toContain('Standup');
      expect(warning.textContent).toContain('15min overlap');
      expect(bridge.callsOf('start_focus_session')).toEqual([]);

      await fireEvent.keyDown(warning, { key: 'Escape' });
      expect(screen.queryByRole('dialog', { name: 'Schedule conflict warning' })).toBeNull();
      expect(screen.getByRole('dialog', { name: 'Start focus session' })).toBeTruthy();

      await fireEvent.click(screen.getByText('45m'));
      await fireEvent.click(screen.getByText('Start Anyway'));
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(bridge.callsOf('start_focus_session')).toEqual([
        { taskId: 'a', durationMinutes: 45, elapsedOffsetSeconds: 0 },
      ]);
    });

    it('a duration that ends before it starts at once', async () => {
      await open();
      await fireEvent.click(screen.getByText('Custom duration...'));
      await fireEvent.input(screen.getByLabelText('Custom minutes'), { target: { value: '10' } });
      await fireEvent.click(screen.getByText('Start'));
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(bridge.callsOf('start_focus_session')).toEqual([
        { taskId: 'a', durationMinutes: 10, elapsedOffsetSeconds: 0 },
      ]);
    });

    it('"Start Task Now?" lists it under the calendar conflicts', async () => {
      const flow = await open();
      flow.dialog.set({
        kind: 'start-now',
        task: { id: 'b', title: 'Review', status: 'scheduled', createdAt: '2026-03-05T08:00:00Z',
          scheduledStart: '2026-03-05T15:00:00Z', estimatedMinutes: 15 },
      });
      await vi.advanceTimersByTimeAsync(0);
      const dialog = screen.getByRole('dialog', { name: 'Start task now' });
      expect(dialog.textContent).toContain('Calendar Conflicts');
      expect(dialog.textContent).toContain('Standup');
      expect(dialog.textContent).toContain('Starting now will overlap with existing commitments.');
      expect(screen.getByText('Start Anyway')).toBeTruthy();
    });
  });
});
