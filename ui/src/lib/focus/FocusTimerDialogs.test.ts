import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { absentPorts, type FrameState } from '$lib/frame/ports';
import { testFrameState } from '$lib/frame/testing/frame-state';
import type { TaskRecord } from '$lib/ipc/commands/tasks';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { timerStore } from '$lib/stores/timer';
import FocusTimerDialogs from './FocusTimerDialogs.svelte';
import { bindFramePorts, flowFor, focusPort } from './port';

let bridge: FakeBridge;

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
  bindFramePorts(absentPorts());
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
    const handlers = focusPort.focusHandlers!(frame);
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
});
