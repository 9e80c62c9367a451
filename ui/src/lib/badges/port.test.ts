// The focus flows over the frame's ports reach the window's badge fields.
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { focusFlowOver } from '$lib/focus/port';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import { framePorts } from '$lib/frame/wiring';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { badgeTracking } from '$lib/stores/badgeTracking';
import { progressionStore } from '$lib/stores/progression';
import { todayLocalDate } from '$lib/util/time';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  vi.stubGlobal('matchMedia', () => ({ matches: true }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  installFakeBridge({
    handlers: {
      get_user_stats: () => ({ currentStreakDays: 0 }),
      update_task: ({ id }) => task({ id: String(id), status: 'done' }),
      get_progression: () => null,
      save_progression: () => null,
    },
  });
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

it('a recovered session on a creative task adds its minutes and today to the badge fields', async () => {
  await progressionStore.ready;
  progressionStore.reset();
  const frame = testFrameState({ autoStartEnabled: writable(true) });
  frame.selectedTask.set(task({ id: 'paint', category: 'creative' }));
  await focusFlowOver(frame, () => framePorts).handleRecoverySessionEnd({ detail: { durationMinutes: 25 } });
  expect(get(badgeTracking)).toMatchObject({ creativeMinutes: 25, activeDates: [todayLocalDate()], daysActive: 1 });
});
