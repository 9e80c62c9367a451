// The frame's controller with the real task, statistics and block-type stores plugged in, over
// one fake bridge: what the stores send when the frame starts, syncs and hears "tasks-changed".
import { render, screen } from '@testing-library/svelte';
import { get, readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { celebrationPort } from '$lib/features/celebration/port';
import CelebrationToast from '$lib/features/celebration/CelebrationToast.svelte';
import { createSettingsStore, DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { createDayNight, type DayNightStore } from '$lib/frame/theme/day-night';
import { createNotifications } from '$lib/frame/toasts/store';
import type { TaskRecord } from '$lib/features/tasks/commands';
import AutoEndedNoteBanner from '$lib/features/focus/AutoEndedNoteBanner.svelte';
import IdleTimeoutRow from '$lib/features/focus/IdleTimeoutRow.svelte';
import MaxDurationCapRow from '$lib/features/focus/MaxDurationCapRow.svelte';
import MedicationManager from '$lib/features/medication/MedicationManager.svelte';
import { exportHandlers } from '$lib/features/export/port';
import HostedExportDialog from '$lib/features/export/HostedExportDialog.svelte';
import HostedCheckinDialog from '$lib/features/journal/HostedCheckinDialog.svelte';
import HostedSetupWizard from '$lib/features/onboarding/HostedSetupWizard.svelte';
import { SETTINGS_PLACES } from '$lib/features/settings/places';
import HostedQuickCapture from '$lib/features/task-dialogs/HostedQuickCapture.svelte';
import AccountSyncSection from '$lib/features/sync/AccountSyncSection.svelte';
import { blockAt } from '$lib/frame/settings-slots';
import { listen } from '$lib/ipc/events';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { createBlockTypeStore, type BlockTypeStore } from '$lib/features/tasks/block-types';
import { createOccurrenceStore, createRecurringTaskStore, type OccurrenceStore } from '$lib/features/recurring/store';
import { recurringPortOver } from '$lib/features/recurring/port';
import { createStatsStore, type StatsStore } from '$lib/features/stats/store';
import { statsPortOver } from '$lib/features/stats/port';
import { createTaskStore, taskStore, type TaskStore } from '$lib/features/tasks/store';
import { tasksPortOver } from '$lib/features/tasks/port';
import { plugIn, type FeaturePort } from '$lib/frame/ports';
import { createRoot, type RootController } from '$lib/frame/root';
import { fakePorts, type FakePorts } from '$lib/app/testing/fake-ports';
import RootHost from '$lib/frame/testing/RootHost.svelte';
import { task } from '$lib/frame/testing/task';
import HostedUpdateBanner from '$lib/features/updater/HostedUpdateBanner.svelte';
import { authStore } from '$lib/features/auth/store';
import { framePorts } from './wiring';
import HostedParkingLot from '$lib/features/focus/HostedParkingLot.svelte';
import { parkingLotHandlers } from '$lib/features/focus/port';
import HostedBlockTypeManager from '$lib/features/task-dialogs/HostedBlockTypeManager.svelte';
import HostedThoughtTrap from '$lib/features/thoughts/HostedThoughtTrap.svelte';
import { thoughtTrapHandlers } from '$lib/features/thoughts/prompt';

const at = (day: number, hour: number): string => new Date(2026, 2, day, hour).toISOString();
const TASKS: TaskRecord[] = [
  task({ id: 'today', status: 'scheduled', scheduledStart: at(5, 15) }),
  task({ id: 'overdue', status: 'scheduled', scheduledStart: at(3, 10) }),
  task({ id: 'next-week', status: 'scheduled', scheduledStart: at(9, 10) }),
  task({ id: 'inbox', status: 'inbox' }),
  task({ id: 'sub', status: 'scheduled', parentId: 'today' }),
];
const MINE = { id: 'mine', name: 'Reading', color: '#E6E6FA', tagName: '__block_type_mine__', isDefault: false, multiplier: 1 };

let bridge: FakeBridge;
let ports: FakePorts;
let root: RootController;
let dayNight: DayNightStore;
let tasks: TaskStore;
let stats: StatsStore;
let types: BlockTypeStore;

/** `occurrences`: the store the task list's reloads ask for the week, and `more` plugged in last. */
function setup(handlers: Record<string, CommandHandler> = {}, more: FeaturePort = {}, occurrences?: OccurrenceStore) {
  bridge = installFakeBridge({
    handlers: {
      get_user_auth_status: () => ({ is_signed_in: true }),
      get_encryption_status: () => ({ is_configured: true }),
      get_settings: () => ({ ...DEFAULT_SETTINGS, customBlockTypes: [MINE] }),
      get_auto_ended_note: () => null,
      get_tasks: () => TASKS,
      get_user_stats: () => ({ currentStreakDays: 4, points: 120 }),
      'plugin:notification|is_permission_granted': () => true,
      'plugin:updater|check': () => null,
      ...handlers,
    },
  });
  tasks = createTaskStore();
  stats = createStatsStore();
  types = createBlockTypeStore();
  ports = plugIn(
    fakePorts(bridge),
    tasksPortOver(tasks, types, occurrences ?? { load: (start, end) => ports.occurrenceStore.load(start, end) }),
    statsPortOver(stats),
    more,
  ) as FakePorts;
  const notifications = createNotifications();
  dayNight = createDayNight();
  root = createRoot({
    ports,
    label: 'main',
    settings: createSettingsStore({ notifications }),
    notifications,
    dayNight,
    updater: { start: () => {} },
    listen,
    attachConsole: () => Promise.resolve(),
    permission: { isPermissionGranted: () => Promise.resolve(true), requestPermission: () => Promise.resolve('granted') },
    navigate: () => {},
    reload: () => {},
  });
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const taskLoads = () => bridge.callsOf('get_tasks').length;
const commands = () => bridge.calls.map((c) => c.cmd);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 5, 9, 0) });
  localStorage.clear();
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  root?.destroy();
  dayNight?.destroy();
  FakeBridge.uninstall();
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the frame with the real stores', () => {
  it('loads the tasks once, after the current session, and the statistics and block types', async () => {
    setup();
    root.start();
    await flush();
    expect(taskLoads()).toBe(1);
    expect(commands().indexOf('get_tasks')).toBeGreaterThan(commands().indexOf('timer.loadCurrentSession'));
    expect(get(tasks.scheduledTasks).map((t) => t.id)).toEqual(['today', 'overdue']);
    expect(get(stats).currentStreakDays).toBe(4);
    expect(get(types.types).map((t) => t.id)).toEqual(['mine']);
  });

  it('a sync that pulled tasks reloads them 11 s after a local edit, not 8 s after', async () => {
    setup();
    root.start();
    await flush();
    root.state.lastLocalTaskUpdateAt.set(Date.now());

    await vi.advanceTimersByTimeAsync(8000);
    await ports.completeSync({ pulled: 1, tasks_pulled: 1 });
    await flush();
    expect(taskLoads()).toBe(1);

    await vi.advanceTimersByTimeAsync(3000);
    await ports.completeSync({ pulled: 1, tasks_pulled: 1 });
    await flush();
    expect(taskLoads()).toBe(2);
    expect(bridge.callsOf('get_user_stats')).toHaveLength(3);
  });

  it("the window's own change comes back as \"tasks-changed\" and reloads, unless its handlers just edited", async () => {
    setup({ create_task: () => task({ id: 'new', status: 'scheduled' }) });
    root.start();
    await flush();
    await tasks.create({ title: 'New' });
    await flush();
    expect(taskLoads()).toBe(2);

    root.state.lastLocalTaskUpdateAt.set(Date.now());
    await tasks.create({ title: 'Again' });
    await flush();
    expect(taskLoads()).toBe(2);
  });

  it('asks for the active recurring tasks and a week of occurrences at start, and the week again after a pull', async () => {
    const occurrences = createOccurrenceStore();
    setup(
      { get_recurring_tasks: () => [], get_recurring_occurrences: () => [] },
      recurringPortOver(createRecurringTaskStore({ occurrences }), occurrences),
      occurrences,
    );
    root.start();
    await flush();
    const week = { start: '2026-03-05', end: '2026-03-12' };
    expect(bridge.callsOf('get_recurring_tasks')).toEqual([{ activeOnly: true }]);
    expect(bridge.callsOf('get_recurring_occurrences')).toEqual([week]);
    await ports.completeSync({ pulled: 1, tasks_pulled: 1 });
    await flush();
    expect(bridge.callsOf('get_recurring_occurrences')).toEqual([week, week]);
    expect(bridge.callsOf('get_recurring_tasks')).toHaveLength(1);
  });

  it('the Today entry counts the today list', async () => {
    setup();
    root.start();
    render(RootHost, {
      root,
      ports,
      settings: createSettingsStore(),
      path: '/today',
      navigate: () => {},
      random: () => 0,
      locale: 'en-US',
    });
    await flush();
    const count = get(tasks.scheduledTasks).length;
    expect(count).toBe(2);
    const today = screen.getByRole('button', { name: /^Today/ });
    expect(today.textContent?.replace(/\s+/g, ' ').trim()).toBe(`Today ${count} tasks`);
  });
});

describe('the wiring', () => {
  it("plugs in the window's task list, its start-up steps in order, the category labels and the celebration toast", () => {
    expect(framePorts.taskList).toBe(taskStore);
    // The check-in's set-up goes before the recurring tasks' loads, as the start-up always ran them.
    expect(framePorts.startupSteps.map((step) => step.phase)).toEqual([
      'tasks',
      'begin',
      'online',
      'devices',
      'loaded',
      'loaded',
      'loaded',
    ]);
    const labels = framePorts.sidebar.find((facts) => facts.categoryLabels)?.categoryLabels;
    expect(labels && get(labels).selfcare).toEqual({ label: 'Self-care' });
    expect(framePorts.components.CelebrationOverlay).toBe(CelebrationToast);
    expect(celebrationPort.components?.CelebrationOverlay).toBe(CelebrationToast);
  });

  it('plugs in the auto-ended note and the timer-safety sliders', () => {
    expect(framePorts.components.AutoEndedNoteCard).toBe(AutoEndedNoteBanner);
    expect(framePorts.components.UpdateBanner).toBe(HostedUpdateBanner);
    expect(blockAt(framePorts.settingsBlocks, 'idle-timeout')).toBe(IdleTimeoutRow);
    expect(blockAt(framePorts.settingsBlocks, 'max-duration-cap')).toBe(MaxDurationCapRow);
  });

  it('plugs in the medication manager, and the account card with its sync rows', () => {
    expect(blockAt(framePorts.settingsBlocks, 'medication')).toBe(MedicationManager);
    expect(blockAt(framePorts.settingsBlocks, 'account')).toBe(AccountSyncSection);
  });

  it('hosts the dialogs whose features keep their open flags, and their handler sets', () => {
    expect(framePorts.hostedDialogs).toEqual(
      expect.arrayContaining([
        HostedExportDialog,
        HostedQuickCapture,
        HostedCheckinDialog,
        HostedSetupWizard,
        HostedParkingLot,
        HostedThoughtTrap,
      ]),
    );
    expect(framePorts.hostedDialogsOnTop).toEqual([HostedBlockTypeManager]);
    expect(framePorts.hostedHandlers).toEqual(
      expect.arrayContaining([exportHandlers, parkingLotHandlers, thoughtTrapHandlers]),
    );
  });

  it("links the window's sync to the sign-in: a sign-out first asks for a last run", async () => {
    bridge = installFakeBridge({
      handlers: { sync_data: () => ({ pulled: 0, tasks_pulled: 0 }), get_unsynced_change_count: () => 2 },
    });
    await expect(authStore.prepareSignOut()).resolves.toBe(2);
    expect(bridge.callsOf('sync_data')).toHaveLength(1);
  });

  it('fills every place of the settings page once, and no place the page lacks', () => {
    const places = framePorts.settingsBlocks.map((block) => block.place);
    expect([...places].sort()).toEqual([...SETTINGS_PLACES].sort());
  });
});
