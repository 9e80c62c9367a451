// The popup window's root with its page over the real stores it binds: what the page reaches
// through the ports answers, and nothing of the main window's start-up runs.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';

const NOW = new Date(2026, 2, 5, 10, 0).getTime();
const inMinutes = (n: number) => new Date(NOW + n * 60_000).toISOString();
const later: TaskRecord = {
  id: 'call',
  title: 'Call the landlord',
  status: 'scheduled',
  createdAt: inMinutes(-60),
  scheduledStart: inMinutes(20),
};

let bridge: FakeBridge;
let current: FocusSessionRecord | null;

// Imported once a bridge is in: the sync store asks for its status when it loads. The window's
// stores are made once, so one case follows the window from its start.
async function show(): Promise<void> {
  const { default: QuickAccessRootHost } = await import('./testing/QuickAccessRootHost.svelte');
  render(QuickAccessRootHost);
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  current = null;
  bridge = installFakeBridge({
    label: 'quick-access',
    handlers: {
      get_tasks: () => [later],
      get_recurring_tasks: () => [{ rule: { id: 'r1' }, template: { id: 't1', title: 'Water plants' } }],
      get_recurring_occurrences: () => [
        { id: 'o1', recurrenceId: 'r1', scheduledDate: '2026-03-05', scheduledTime: '18:00:00', status: 'pending' },
      ],
      get_current_session: () => current,
      get_remote_active_session: () => null,
      validate_session_freshness: () => null,
      heartbeat_session: () => null,
      sync_data: () => ({ pushed: 0, pulled: 0 }),
      get_sync_status: () => ({ is_syncing: false, last_sync: null, last_error: null, pending_changes: 0 }),
      create_task: (args) => ({ id: 'quick-1', status: 'scheduled', createdAt: inMinutes(0), ...(args.request as object) }),
      start_focus_session: (args) => {
        current = {
          id: 'session-1',
          taskId: args.taskId as string,
          startedAt: new Date().toISOString(),
          targetDurationMinutes: args.durationMinutes as number,
        };
        return current;
      },
    },
  });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the popup window root', () => {
  it("runs none of the main window's start-up, forwards the log, and serves its page", async () => {
    await show();
    const sent = new Set(bridge.calls.map((c) => c.cmd));
    for (const cmd of ['get_user_auth_status', 'get_settings', 'plugin:app|version', 'plugin:updater|check'])
      expect(sent, cmd).not.toContain(cmd);

    bridge.emitEvent('log://log', { level: 4, message: 'disk nearly full' });
    expect(console.warn).toHaveBeenCalledWith('disk nearly full');

    // Today's tasks from the window's task store, the sync after a start through its sync store.
    expect(screen.getByText('Call the landlord')).toBeTruthy();
    // Today's occurrence of a recurring task, through the window's recurring stores.
    expect(screen.getByText('Water plants')).toBeTruthy();
    await fireEvent.click(screen.getByText('Start Focusing'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('start_focus_session')).toEqual([
      { taskId: 'quick-1', durationMinutes: 25, elapsedOffsetSeconds: 0 },
    ]);
    expect(bridge.callsOf('sync_data')).toHaveLength(1);
  });
});
