// The focus flows over the window's stores reach its progression store, and the experience it
// returns reaches the celebration toast.
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { focusFlowOver } from './port';
import type { FrameState } from '$lib/frame/ports';
import { installFocusFlowWorld, uninstallFocusFlowWorld } from '$lib/frame/testing/focus-flow-world';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import type { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { celebration } from '$lib/features/celebration/store';
import { progressionStore } from '$lib/features/progression/store';

let bridge: FakeBridge;

function frameState(): FrameState {
  return testFrameState({ autoStartEnabled: writable(true) });
}

beforeEach(() => {
  bridge = installFocusFlowWorld({ streakDays: 3 });
});

afterEach(uninstallFocusFlowWorld);

describe('a finished session and the progression', () => {
  it('the completion of a recovered session credits the session and its task and announces the experience', async () => {
    await progressionStore.ready;
    progressionStore.reset();
    const frame = frameState();
    // A meeting block earns the plain rate.
    frame.selectedTask.set(task({ id: 'write', category: 'creative', tags: ['__block_type_meeting__'] }));
    const flow = focusFlowOver(frame);
    const sessions = vi.spyOn(progressionStore, 'trackSessionComplete');
    const tasks = vi.spyOn(progressionStore, 'trackTaskComplete');
    const announced = vi.spyOn(celebration, 'celebrate');

    await flow.handleRecoverySessionEnd({ detail: { durationMinutes: 25 } });

    const r = get(progressionStore);
    expect(r).toMatchObject({ todaySessionCount: 1, todayFocusMinutes: 25, completedTaskIds: ['write'] });
    expect(r.todayCategoriesWorked).toEqual(['creative']);
    // No streak known for the session yet; the task comes after the statistics refresh.
    expect(sessions.mock.calls).toEqual([[25, 0, 1]]);
    expect(sessions.mock.results[0].value).toBe(275);
    expect(tasks.mock.calls).toEqual([[3, 'write', 'creative']]);
    expect(tasks.mock.results[0].value).toBe(57);
    expect(announced.mock.calls).toEqual([['session', 275]]);

    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(String(bridge.callsOf('save_progression').at(-1)?.data)).completedTaskIds).toEqual(['write']);
  });

});
