// The frame reaches the window's progression store through the port.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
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
  it('the frame reaches the store for loads and scheduling', async () => {
    await progressionStore.ready;
    progressionStore.reset();
    framePorts.progression.trackTaskScheduled();
    expect(get(progressionStore).todayTasksScheduled).toBe(1);
    await framePorts.progression.load();
    expect(bridge.callsOf('get_progression')).toHaveLength(1);
  });
});

