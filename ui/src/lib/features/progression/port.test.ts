// The frame reaches the window's progression store through the wiring.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFocusFlowWorld, uninstallFocusFlowWorld } from '$lib/frame/testing/focus-flow-world';
import { framePorts } from '$lib/app/wiring';
import type { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { progressionStore } from '$lib/features/progression/store';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFocusFlowWorld({ streakDays: 3 });
});

afterEach(uninstallFocusFlowWorld);

describe('the progression port', () => {
  it("a task the frame's create dialog made counts as scheduled, and a sync that pulled reloads the store", async () => {
    await progressionStore.ready;
    progressionStore.reset();
    for (const hooks of framePorts.hooks) hooks.taskCreated?.();
    expect(get(progressionStore).todayTasksScheduled).toBe(1);
    for (const reload of framePorts.syncReloads) reload({ result: { pulled: 1, tasks_pulled: 0 }, recentLocalEdit: false, now: new Date() });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('get_progression')).toHaveLength(1);
  });
});

