// The window the focus flows run in when a test takes them over the window's real stores: fake
// timers, a fake bridge that answers the completion's commands, and quiet console warnings.
import { vi } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { task } from './task';

export function installFocusFlowWorld({ streakDays = 0 } = {}): FakeBridge {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  // The window's celebration store: no confetti in a page without a canvas.
  vi.stubGlobal('matchMedia', () => ({ matches: true }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  return installFakeBridge({
    handlers: {
      get_user_stats: () => ({ currentStreakDays: streakDays }),
      update_task: ({ id }) => task({ id: String(id), status: 'done' }),
      get_progression: () => null,
      save_progression: () => null,
    },
  });
}

export function uninstallFocusFlowWorld(): void {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
}
