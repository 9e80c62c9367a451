import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createTaskStore, type TaskStore } from '$lib/features/tasks/store';
import { emptyTimerState } from '$lib/features/focus/store';
import { dayPlanHandlers, planFocusOf } from './port';

const NOW = new Date(2026, 2, 5, 10);

let bridge: FakeBridge;

function tasksWith(dueStart: string): TaskStore {
  const store = createTaskStore({ broadcast: () => Promise.resolve() });
  bridge.handle('get_tasks', () => [task({ id: 'due', status: 'inbox', scheduledStart: dueStart })]);
  bridge.handle('update_task', (a) => task({ id: String(a.id), status: 'scheduled' }));
  return store;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the day-plan port', () => {
  it.each([
    ['main', 1],
    ['quick-access', 0],
  ])('in the %s window it promotes %d due inbox task, and stops when the frame goes', async (label, promoted) => {
    bridge = installFakeBridge({ label });
    const tasks = tasksWith(new Date(2026, 2, 5, 9).toISOString());
    const frame = testFrameState({ now: writable(NOW) });
    const set = dayPlanHandlers(frame, tasks);
    expect(set.context?.handleBlockMove).toBeTypeOf('function');
    expect(set.context?.handleDropToInbox).toBeTypeOf('function');
    await tasks.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('update_task')).toHaveLength(promoted);
    set.destroy?.();
    bridge.handle('get_tasks', () => [
      task({ id: 'other', status: 'inbox', scheduledStart: new Date(2026, 2, 5, 9).toISOString() }),
    ]);
    await tasks.load();
    frame.now.set(new Date(2026, 2, 5, 10, 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('update_task')).toHaveLength(promoted);
  });

  it('reads the session\'s planned end from its start and target, 25 minutes without one', () => {
    const startedAt = new Date(2026, 2, 5, 9, 30).toISOString();
    const session = { id: 's', taskId: 'a', startedAt, targetDurationMinutes: 0 };
    const base = { ...emptyTimerState(), session };
    expect(planFocusOf({ ...base, targetDurationSeconds: 3600 }, null, false, 'a')).toEqual({
      localTaskId: 'a',
      localEndMs: new Date(2026, 2, 5, 10, 30).getTime(),
      remoteTaskId: null,
      completingTaskId: null,
    });
    expect(planFocusOf(base, 'b', true, 'a')).toMatchObject({
      localEndMs: new Date(2026, 2, 5, 9, 55).getTime(),
      remoteTaskId: 'b',
      completingTaskId: 'a',
    });
  });
});
