// Feature ports for the frame's tests: each operation writes itself into the fake bridge's call
// log, so one ordered list shows the frame's commands and port calls together. The encryption
// check and its screen are the real ones, over the same bridge, with a store of their own.
import { derived, readable, writable, type Readable, type Writable } from 'svelte/store';
import EncryptionScreen from '$lib/features/encryption/EncryptionScreen.svelte';
import { createEncryptionStore } from '$lib/features/encryption/store';
import type { TaskOccurrence, TaskRecord } from '$lib/ipc/records';
import type { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { discardSession, getAutoEndedNote } from '$lib/features/focus/commands';
import { focusEvents, type FlowControls } from '$lib/features/focus/events';
import { frameSession } from '$lib/features/focus/frame-session';
import { transferBannerHandlers, transferEvents } from '$lib/features/remote-session/events';
import { taskEvents } from '$lib/features/tasks/events';
import { taskReloads } from '$lib/features/tasks/reloads';
import { checkinReload } from '$lib/features/journal/port';
import { progressionReload } from '$lib/features/progression/port';
import { calendarPortOver } from '$lib/features/calendar/port';
import { recurringPortOver } from '$lib/features/recurring/port';
import {
  absentPorts,
  type FramePorts,
  type SyncResult,
  type TimerState,
  type UserInfo,
} from '$lib/frame/ports';

/** The fake focus session, with what the focus events read beside what the frame does. */
export interface FakeTimer extends Readable<TimerState> {
  loadCurrentSession(force?: boolean): Promise<void>;
  end(): Promise<unknown>;
  clearLocalSession(): void;
  reset(): void;
  handleAutoPause(reason: string): void | Promise<void>;
  isSessionActive: Readable<boolean>;
  activeTaskId: Readable<string | null>;
  readAutoEndedNote(): Promise<unknown>;
  discardLocal(): Promise<unknown>;
}

export interface FakeTasks extends Readable<TaskRecord[]> {
  load(): Promise<void>;
  scheduledTasks: Readable<TaskRecord[]>;
  inboxTasks: Readable<TaskRecord[]>;
  upcomingTasks: Readable<TaskRecord[]>;
}

export interface FakePorts extends FramePorts {
  timer: Writable<TimerState>;
  tasks: Writable<TaskRecord[]>;
  syncing: Writable<boolean>;
  remote: Writable<{ taskId?: string | null } | null>;
  streak: Writable<{ currentStreakDays: number }>;
  user: Writable<UserInfo | null>;
  /** The stores behind the frame's entries; a test may replace their operations. */
  timerStore: FakeTimer;
  taskStore: FakeTasks;
  occurrenceStore: { load(start: string, end: string): Promise<void> };
  statsStore: { load(): Promise<void> };
  /** Completes a sync run as the sync store would, calling the callbacks when it pulled. */
  completeSync(result: SyncResult): Promise<void>;
  /** The focus flow the event handlers run. */
  focus: FlowControls;
  /** What the sync reloads call beside the ports. */
  checkinToday: { loadTodayStatus(): Promise<void>; dismissIfCompleted(): void };
  progressionStore: { load(): Promise<void> };
  /** What the next `sync()` does; by default it resolves at once. */
  nextSync: (() => Promise<unknown>) | null;
}

export function fakePorts(bridge: FakeBridge): FakePorts {
  const log = (cmd: string, args: Record<string, unknown> = {}): void => {
    bridge.calls.push({ cmd, args });
  };
  const logged = (cmd: string) => () => {
    log(cmd);
    return Promise.resolve();
  };
  const base = absentPorts();
  const timer = writable<TimerState>({ session: null, isRemote: false, remoteTaskId: null, elapsedSeconds: 0 });
  const tasks = writable<TaskRecord[]>([]);
  const syncing = writable(false);
  const remote = writable<{ taskId?: string | null } | null>(null);
  const streak = writable({ currentStreakDays: 0 });
  const user = writable<UserInfo | null>(null);
  const callbacks = new Set<(r: SyncResult) => void | Promise<void>>();

  const none = readable<TaskOccurrence[]>([]);
  const ports: FakePorts = {
    ...base,
    timer,
    tasks,
    syncing,
    remote,
    streak,
    user,
    nextSync: null,
    async completeSync(result) {
      if (result.pulled > 0) for (const callback of [...callbacks]) await callback(result);
    },
    account: { isSignedIn: derived(user, (u) => u !== null), user, signOut: logged('auth.signOut') },
    timerStore: {
      subscribe: timer.subscribe,
      loadCurrentSession: (force) => {
        log('timer.loadCurrentSession', force === undefined ? {} : { force });
        return Promise.resolve();
      },
      end: () => {
        log('timer.end');
        timer.update((s) => ({ ...s, session: null }));
        return Promise.resolve(null);
      },
      clearLocalSession: () => {
        log('timer.clearLocalSession');
        timer.update((s) => ({ ...s, session: null }));
      },
      reset: () => {
        log('timer.reset');
        timer.update((s) => ({ ...s, session: null }));
      },
      handleAutoPause: (reason) => log('timer.handleAutoPause', { reason }),
      readAutoEndedNote: () => getAutoEndedNote(),
      discardLocal: () => discardSession(),
      isSessionActive: derived(timer, (s) => s.session !== null || s.isRemote),
      activeTaskId: derived(timer, (s) => (s.isRemote ? s.remoteTaskId : (s.session?.taskId ?? null))),
    },
    // Through the fake stores at each call, so that a test's replacement takes effect.
    focusSession: frameSession(
      {
        subscribe: timer.subscribe,
        loadCurrentSession: (force) => ports.timerStore.loadCurrentSession(force),
        end: () => ports.timerStore.end(),
        clearLocalSession: () => ports.timerStore.clearLocalSession(),
        readAutoEndedNote: () => ports.timerStore.readAutoEndedNote(),
        discardLocal: () => ports.timerStore.discardLocal(),
        isSessionActive: derived(timer, (s) => s.session !== null || s.isRemote),
      },
      { subscribe: remote.subscribe, load: logged('remote.load') },
    ),
    taskStore: {
      subscribe: tasks.subscribe,
      load: logged('tasks.load'),
      scheduledTasks: tasks,
      inboxTasks: derived(tasks, () => []),
      upcomingTasks: derived(tasks, () => []),
    },
    taskList: tasks,
    occurrenceStore: {
      load: (start, end) => {
        log('occurrences.load', { start, end });
        return Promise.resolve();
      },
    },
    statsStore: { load: logged('stats.load') },
    checkinToday: {
      loadTodayStatus: logged('checkin.loadTodayStatus'),
      dismissIfCompleted: () => log('checkin.dismissIfCompleted'),
    },
    progressionStore: { load: logged('progression.load') },
    startupSteps: [
      { phase: 'begin', run: () => ports.statsStore.load() },
      { phase: 'devices', run: logged('remote.load') },
      { phase: 'tasks', run: () => ports.taskStore.load() },
      { phase: 'loaded', run: logged('checkin.init') },
      ...(recurringPortOver(
        { load: logged('recurring.load') },
        {
          load: (start, end) => ports.occurrenceStore.load(start, end),
          todaysPending: none,
          weekPending: none,
        },
      ).startupSteps ?? []),
      ...(calendarPortOver({
        loadForDateRange: (start, end) => {
          log('loadForDateRange', { start: start.toISOString(), end: end.toISOString() });
          return Promise.resolve();
        },
      }).startupSteps ?? []),
    ],
    hooks: [
      {
        everyMinute: (enabled) => log('checkin.promptCheck', { enabled }),
        taskCreated: () => log('progression.track'),
        noteResolved: () => void ports.statsStore.load().catch(() => {}),
      },
    ],
    sidebar: [
      {
        counts: derived(tasks, (list) => ({
          today: list.length,
          all: list.filter((task) => !task.parentId).length,
        })),
        streak: derived(streak, (s) => s.currentStreakDays),
      },
    ],
    sync: {
      status: derived(syncing, (is_syncing) => ({ is_syncing })),
      sync: () => {
        log('sync.sync');
        return ports.nextSync ? ports.nextSync() : Promise.resolve(null);
      },
      startPeriodicSync: () => log('sync.startPeriodicSync'),
      stopPeriodicSync: () => log('sync.stopPeriodicSync'),
      onSyncComplete: (callback) => {
        callbacks.add(callback);
        return () => callbacks.delete(callback);
      },
    },
    accountKey: createEncryptionStore(),
    components: { ...base.components, EncryptionScreen },
    focus: {
      handleBeforeComplete: () => log('focus.handleBeforeComplete'),
      handleFocusComplete: logged('focus.handleFocusComplete'),
      handleFocusPauseResume: logged('focus.handleFocusPauseResume'),
    },
    hostedHandlers: [() => ({ loadAfterTasks: logged('focus.loadCompletedPauseFractions') })],
  };
  return ports;
}

/**
 * Puts the features' event handlers (the focus session's, the task list's, the session transfer's)
 * in front of the ports' own, and their reloads after a sync (the task list's, the statistics',
 * the progression's, the check-in's) behind the frame's, all over the stores and focus flow the
 * ports hold (a test's own among them). In place: a test drives the fake ports it was given
 * (`nextSync`).
 */
export function withFeatureHandlers(ports: FakePorts): FakePorts {
  ports.eventHandlers = [
    ...focusEvents({ timer: ports.timerStore, tasks: ports.taskStore, flow: () => ports.focus }),
    ...transferEvents({ timer: ports.timerStore }),
    ...taskEvents(ports.taskStore),
    ...ports.eventHandlers,
  ];
  ports.syncReloads = [
    ...taskReloads(ports.taskStore, ports.occurrenceStore),
    () => void ports.statsStore.load().catch(() => {}),
    checkinReload(ports.checkinToday),
    progressionReload(ports.progressionStore),
    ...ports.syncReloads,
  ];
  ports.hostedHandlers = [...ports.hostedHandlers, transferBannerHandlers];
  return ports;
}
