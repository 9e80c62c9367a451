// The focus flows, with the badges plugged in, reach the window's badge fields.
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { focusFlowOver } from '$lib/features/focus/port';
import { installFocusFlowWorld, uninstallFocusFlowWorld } from '$lib/frame/testing/focus-flow-world';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import './port';
import { badgeTracking } from '$lib/features/badges/tracking';
import { progressionStore } from '$lib/features/progression/store';
import { todayLocalDate } from '$lib/util/time';

beforeEach(() => {
  installFocusFlowWorld();
});

afterEach(uninstallFocusFlowWorld);

it('a recovered session on a creative task adds its minutes and today to the badge fields', async () => {
  await progressionStore.ready;
  progressionStore.reset();
  const frame = testFrameState({ autoStartEnabled: writable(true) });
  frame.selectedTask.set(task({ id: 'paint', category: 'creative' }));
  await focusFlowOver(frame).handleRecoverySessionEnd({ detail: { durationMinutes: 25 } });
  expect(get(badgeTracking)).toMatchObject({ creativeMinutes: 25, activeDates: [todayLocalDate()], daysActive: 1 });
});
