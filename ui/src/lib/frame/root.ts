// The root layout's controller: its state, the start-up flow of the main window, the reactions
// to back-end events and sync results, and the operations it offers to the pages. A plain module
// so that every branch runs under test with a fake bridge, fake ports and fake timers.
import { derived, get, readable, writable, type Readable } from 'svelte/store';
import type { AppContext } from '$lib/context/app-context';
import * as authCommands from '$lib/ipc/commands/auth';
import * as encryptionCommands from '$lib/ipc/commands/encryption';
import * as sessionCommands from '$lib/ipc/commands/session';
import type { AppEvent, UnlistenFn } from '$lib/ipc/events';
import type { DayNightStore } from '$lib/stores/dayNight';
import type { NotificationStore } from '$lib/stores/notifications';
import type { SettingsStore } from '$lib/stores/settings';
import { todayLocalDate } from '$lib/util/time';
import type {
  FramePorts,
  FrameState,
  FrameTask,
  HandlerSet,
  SubtaskMode,
  SyncResult,
} from './ports';

export type EncryptionMode = 'import' | 'setup';

export interface RootCommands {
  getUserAuthStatus(): Promise<{ is_signed_in: boolean }>;
  getEncryptionStatus(): Promise<{ is_configured?: boolean; server_enabled?: boolean }>;
  getAutoEndedNote(): Promise<unknown>;
  clearLocalActiveSession(): Promise<unknown>;
  discardSession(): Promise<unknown>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

// Looked up at each call, so fake timers installed after import still take effect.
const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
};

export type Listen = <T>(event: string, handler: (event: AppEvent<T>) => void) => Promise<UnlistenFn>;

export interface RootDeps {
  ports: FramePorts;
  /** The window's label: "main" or "quick-access". */
  label: string;
  settings: SettingsStore;
  notifications: NotificationStore;
  dayNight: DayNightStore;
  updater: { start(): void };
  listen: Listen;
  attachConsole: () => Promise<unknown>;
  permission: {
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<string>;
  };
  navigate(path: string, options?: { replaceState?: boolean }): unknown;
  reload(): void;
  commands?: RootCommands;
  timers?: Timers;
  clock?: () => Date;
  /** Where the window events ("auth-invalidated", "keydown") arrive and are raised. */
  target?: Window;
}

const DAY_START_HOUR = 4;
const FALLBACK_MS = 8000;
const CORRAL_MAX_MS = 6000;
const TASKS_CHANGED_GUARD_MS = 5000;
const SYNC_EDIT_GUARD_MS = 10_000;
const FALLBACK_MUTE_MS = 30_000;
const BANNER_MS = 5000;
const CHECKIN_FIRST_MS = 1500;
const CHECKIN_EVERY_MS = 60_000;
const MINUTE_MS = 60_000;

/** The calendar date an instant counts to when a day starts at 04:00 local time. */
export function logicalDate(at: Date): string {
  const shifted = new Date(at);
  if (shifted.getHours() < DAY_START_HOUR) shifted.setDate(shifted.getDate() - 1);
  return todayLocalDate(shifted);
}

function dayOffset(at: Date, days: number): Date {
  const shifted = new Date(at);
  shifted.setDate(shifted.getDate() + days);
  return shifted;
}

const noSubtaskMode = (): SubtaskMode => ({
  active: false,
  queue: [],
  index: 0,
  startOffsetSeconds: 0,
  subtaskStartSeconds: 0,
  timeUp: false,
  activeSubtaskId: null,
  activeSubtaskTitle: null,
});

const EVENT_ORDER = [
  'show-quick-capture',
  'quick-access-complete',
  'toggle-focus-mode',
  'toggle-pause',
  'show-thought-trap',
  'session-transferred',
  'timer-session-ended',
  'timer-session-paused',
  'timer-session-resumed',
  'timer-session-started',
  'timer-auto-paused',
  'tasks-changed',
  'notification-fallback',
] as const;

export type RootEvent = (typeof EVENT_ORDER)[number];

export function createRoot(deps: RootDeps) {
  const { ports, settings, notifications } = deps;
  const api = deps.commands ?? { ...authCommands, ...encryptionCommands, ...sessionCommands };
  const timers = deps.timers ?? globalTimers;
  const clock = deps.clock ?? (() => new Date());
  const target = deps.target ?? window;
  const isMain = deps.label !== 'quick-access';
  const timer = ports.timerStore;
  const tasks = ports.taskStore;
  const sync = ports.syncStore;

  // State of the layout.
  const appReady = writable(false);
  const authChecking = writable(true);
  const encryptionMode = writable<EncryptionMode | null>(null);
  const initializing = writable(false);
  const splashMessage = writable('Loading...');
  const sessionStateLoaded = writable(false);
  const autoStartEnabled = writable(false);
  const syncCompletionRunning = writable(false);
  const sessionTransferredAway = writable(false);
  const recentOwnTakeover = writable(false);
  const transferBannerVisible = writable(false);
  const transferredToDevice = writable('');
  const corrallingOverlayVisible = writable(false);
  const catchingUpOverlayVisible = writable(false);
  const lastLocalTaskUpdateAt = writable(0);
  const autoEndedNote = writable<unknown>(null);
  const selectedTask = writable<FrameTask | null>(null);
  const subtaskMode = writable<SubtaskMode>(noSubtaskMode());
  const createRange = writable<{ start: Date; end: Date } | null>(null);
  const createDate = writable<string | null>(null);
  const now = writable(clock());
  const showCheckinModal = writable(false);
  const checkinType = writable<string | null>(null);
  const dialogs = {
    quickCapture: writable(false),
    parkingLot: writable(false),
    thoughtTrap: writable(false),
    thoughtTrapSessionId: writable<string | null>(null),
    dataExport: writable(false),
    blockTypeManager: writable(false),
  };
  let fallbackToastsMutedUntil = 0;
  let eventUnlisteners: UnlistenFn[] = [];

  const subtasksByParent: Readable<Map<string, FrameTask[]>> = derived(tasks, (list) => {
    const groups = new Map<string, FrameTask[]>();
    const seen = new Set<string>();
    for (const task of list) {
      if (!task.parentId || seen.has(task.id)) continue;
      seen.add(task.id);
      const group = groups.get(task.parentId) ?? [];
      group.push(task);
      groups.set(task.parentId, group);
    }
    for (const group of groups.values()) group.sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
    return groups;
  });

  const frame: FrameState = {
    appReady,
    autoStartEnabled,
    sessionStateLoaded,
    syncCompletionRunning,
    sessionTransferredAway,
    recentOwnTakeover,
    catchingUpOverlayVisible,
    lastLocalTaskUpdateAt,
    selectedTask,
    subtaskMode,
    subtasksByParent,
    createRange,
    createDate,
    now,
  };
  const focus = ports.focusHandlers(frame);
  const handlerSets: HandlerSet[] = [
    focus,
    ports.taskHandlers(frame),
    ports.remoteSessionHandlers(frame),
  ];

  // Timers and registrations of the running page.
  let minuteClock: unknown = null;
  let checkinTimeout: unknown = null;
  let checkinInterval: unknown = null;
  let fallbackTimer: unknown = null;
  let corralTimer: unknown = null;
  let stopFallbackWatch: (() => void) | null = null;
  let removeSyncCallback: (() => void) | null = null;
  let bannerTimer: unknown = null;
  let runGeneration = 0;
  const cleanups: (() => void)[] = [];

  const logError = (prefix: string) => (e: unknown) => console.error(prefix, e);

  function clearTimer(id: unknown, interval = false): null {
    if (id !== null) (interval ? timers.clearInterval : timers.clearTimeout)(id);
    return null;
  }

  function stopCheckinTimers(): void {
    checkinTimeout = clearTimer(checkinTimeout);
    checkinInterval = clearTimer(checkinInterval, true);
  }

  function stopFallback(): void {
    fallbackTimer = clearTimer(fallbackTimer);
    stopFallbackWatch?.();
    stopFallbackWatch = null;
  }

  function removeListeners(): void {
    const removing = eventUnlisteners;
    eventUnlisteners = [];
    for (const unlisten of removing) {
      try {
        void Promise.resolve(unlisten()).catch(() => {});
      } catch {
        // A listener that cannot be removed is dropped all the same.
      }
    }
  }

  function applyBlockTypes(): void {
    const types = get(settings).customBlockTypes;
    if (Array.isArray(types) && types.length > 0) ports.blockTypes.applyFromSettings(types);
  }

  function anyDialogOpen(): boolean {
    if (get(showCheckinModal)) return true;
    if (handlerSets.some((set) => set.dialogOpen && get(set.dialogOpen))) return true;
    return (
      get(dialogs.thoughtTrap) || get(dialogs.dataExport) || get(dialogs.blockTypeManager)
    );
  }

  function triggerCapture(): void {
    if (anyDialogOpen()) return;
    if (get(timer.isSessionActive)) dialogs.parkingLot.set(true);
    else dialogs.quickCapture.set(true);
  }

  function setShowThoughtTrapPrompt(show: boolean): void {
    dialogs.thoughtTrap.set(show);
    if (!show) dialogs.thoughtTrapSessionId.set(null);
  }

  async function checkEncryption(): Promise<boolean> {
    try {
      const status = await api.getEncryptionStatus();
      if (status?.is_configured) {
        encryptionMode.set(null);
        return true;
      }
      encryptionMode.set(status?.server_enabled ? 'import' : 'setup');
    } catch (e) {
      console.warn('[Encryption] Status check failed, showing import:', e);
      encryptionMode.set('import');
    }
    return false;
  }

  async function handleDataSync(): Promise<void> {
    await sync.sync();
  }

  /** After the encryption screen: one sync, then a new start. */
  async function completeEncryption(): Promise<void> {
    try {
      await sync.sync();
      console.log('[EncryptionComplete] Post-setup sync complete, reloading page...');
    } catch (e) {
      console.error('[EncryptionComplete] Post-setup sync failed:', e);
    }
    deps.reload();
  }

  function enterAfterSignIn(): void {
    corralTimer = clearTimer(corralTimer);
    corrallingOverlayVisible.set(true);
    appReady.set(true);
    corralTimer = timers.setTimeout(() => {
      corralTimer = null;
      corrallingOverlayVisible.set(false);
    }, CORRAL_MAX_MS);
    void initializeApp();
  }

  function enableAutoStartAfterFallback(): void {
    stopFallback();
    autoStartEnabled.set(true);
    corrallingOverlayVisible.set(false);
    console.log('[Init] First sync timed out, enabling auto-start (offline fallback)');
  }

  // With a run in flight at the fallback, the first moment no run is in flight counts instead.
  function armFallback(): void {
    fallbackTimer = timers.setTimeout(() => {
      fallbackTimer = null;
      if (get(autoStartEnabled)) return;
      if (!get(sync.status).is_syncing) return enableAutoStartAfterFallback();
      let armed = true;
      const unsubscribe = sync.status.subscribe((status) => {
        if (!armed) return;
        if (get(autoStartEnabled)) {
          armed = false;
          queueMicrotask(() => stopFallbackWatch?.());
        } else if (!status.is_syncing) {
          armed = false;
          queueMicrotask(enableAutoStartAfterFallback);
        }
      });
      stopFallbackWatch = () => {
        armed = false;
        unsubscribe();
      };
    }, FALLBACK_MS);
  }

  function runCheckinPrompt(): void {
    try {
      void Promise.resolve(ports.checkin.checkinPromptCheck(get(autoStartEnabled))).catch(
        logError('[Init] Check-in prompt check failed:'),
      );
    } catch (e) {
      console.error('[Init] Check-in prompt check failed:', e);
    }
  }

  async function initializeApp(): Promise<void> {
    const generation = ++runGeneration;
    stopCheckinTimers();
    stopFallback();
    removeSyncCallback?.();
    removeSyncCallback = null;
    removeListeners();

    initializing.set(true);
    splashMessage.set('Loading your session...');
    try {
      void settings.load().then(applyBlockTypes);
      void ports.statsStore.load().catch(() => {});
      await timer.loadCurrentSession(true);
      api.getAutoEndedNote().then(
        (note) => autoEndedNote.set(note ?? null),
        () => autoEndedNote.set(null),
      );
      const session = get(timer).session;
      if (session?.startedAt && logicalDate(new Date(session.startedAt)) !== logicalDate(clock())) {
        console.log(
          '[Init] Ending stale session from previous day:',
          session.id,
          'started:',
          session.startedAt,
        );
        await timer.end();
      }
      splashMessage.set('Checking other devices...');
      void ports.remoteSession.load().catch(() => {});
      sessionStateLoaded.set(true);
      splashMessage.set('Getting your tasks...');
      console.log('[Init] Calling tasks.load()...');
      await tasks.load();
      console.log(
        '[Init] tasks.load() completed, $scheduledTasks:',
        get(tasks.scheduledTasks).length,
        '$inboxTasks:',
        get(tasks.inboxTasks).length,
      );
      await focus.loadCompletedPauseFractions();
    } catch (e) {
      console.error('[Init] initializeApp error, proceeding anyway:', e);
      sessionStateLoaded.set(true);
    }
    initializing.set(false);

    const today = clock();
    void ports.checkinStore.init().catch(() => {});
    void ports.recurringStore.load().catch(() => {});
    void ports.occurrenceStore
      .load(todayLocalDate(today), todayLocalDate(dayOffset(today, 7)))
      .catch(() => {});

    try {
      let granted = await deps.permission.isPermissionGranted();
      if (!granted) granted = (await deps.permission.requestPermission()) === 'granted';
      console.log('[Notifications] Permission:', granted ? 'granted' : 'denied');
    } catch (e) {
      console.warn('[Notifications] Permission check failed:', e);
    }

    try {
      const status = await api.getUserAuthStatus();
      if (status?.is_signed_in) {
        sync.startPeriodicSync();
        void sync.sync().catch(logError('[Init] Initial sync failed:'));
      } else {
        console.log('[Init] Not signed in, periodic sync disabled');
      }
    } catch (e) {
      console.warn('[Init] Auth status check failed, periodic sync disabled:', e);
    }
    // A later run took over while this one waited.
    if (generation !== runGeneration) return;

    armFallback();
    removeSyncCallback = sync.onSyncComplete(handleSyncComplete);
    checkinTimeout = timers.setTimeout(() => {
      checkinTimeout = null;
      runCheckinPrompt();
      checkinInterval = timers.setInterval(runCheckinPrompt, CHECKIN_EVERY_MS);
    }, CHECKIN_FIRST_MS);

    const from = dayOffset(today, -1);
    from.setHours(0, 0, 0, 0);
    const to = dayOffset(today, 1);
    to.setHours(23, 59, 59, 999);
    void ports.loadForDateRange(from, to).catch(logError('[Init] Calendar load failed:'));

    try {
      for (const event of EVENT_ORDER) {
        const unlisten = await deps.listen(event, (record) => runHandler(event, record.payload));
        if (generation !== runGeneration) {
          void unlisten().catch(() => {});
          return;
        }
        eventUnlisteners.push(unlisten);
      }
    } catch (e) {
      console.warn('[Init] Failed to register event listeners:', e);
    }
  }

  function runHandler(event: RootEvent, payload: unknown): void {
    void Promise.resolve()
      .then(() => handlers[event](payload))
      .catch(logError(`[Init] Handler for ${event} failed:`));
  }

  async function handleSessionTransferred(payload: unknown): Promise<void> {
    if (get(recentOwnTakeover)) {
      console.log('[Takeover] Ignoring session-transferred event (we did the takeover)');
      return;
    }
    sessionTransferredAway.set(true);
    timer.clearLocalSession();
    try {
      await api.clearLocalActiveSession();
    } catch (e) {
      console.error('[Takeover] Failed to clear local active session:', e);
    }
    const to = (payload as { transferred_to?: unknown } | null)?.transferred_to;
    transferredToDevice.set(typeof to === 'string' && to !== '' ? to : 'another device');
    transferBannerVisible.set(true);
    bannerTimer = clearTimer(bannerTimer);
    bannerTimer = timers.setTimeout(() => {
      bannerTimer = null;
      transferBannerVisible.set(false);
    }, BANNER_MS);
  }

  const handlers: Record<RootEvent, (payload: unknown) => unknown> = {
    'show-quick-capture': () => triggerCapture(),
    'quick-access-complete': async () => {
      if (!get(timer.isSessionActive)) return;
      const id = get(timer.activeTaskId);
      if (id && id !== get(selectedTask)?.id) {
        const found = get(tasks).find((task) => task.id === id);
        if (found) selectedTask.set(found);
      }
      void focus.handleBeforeComplete();
      await focus.handleFocusComplete();
    },
    'toggle-focus-mode': () => target.dispatchEvent(new CustomEvent('lw-toggle-focus-fullscreen')),
    'toggle-pause': async () => {
      if (get(timer.isSessionActive)) await focus.handleFocusPauseResume();
    },
    'show-thought-trap': () => {
      if (get(settings).thoughtTrapEnabled) setShowThoughtTrapPrompt(true);
    },
    'session-transferred': handleSessionTransferred,
    'timer-session-ended': async () => {
      const task = get(selectedTask);
      console.log('[SessionEnded] Event received, selectedTask:', task?.id, task?.title);
      await timer.loadCurrentSession();
      subtaskMode.set(noSubtaskMode());
      if (!get(timer.isSessionActive)) {
        console.log('[SessionEnded] No active session, clearing selectedTask');
        selectedTask.set(null);
      }
    },
    'timer-session-paused': () => timer.loadCurrentSession(),
    'timer-session-resumed': () => timer.loadCurrentSession(),
    'timer-session-started': () => timer.loadCurrentSession(),
    'timer-auto-paused': (payload) =>
      timer.handleAutoPause(String((payload as { reason?: unknown } | null)?.reason ?? '')),
    'tasks-changed': () => {
      if (clock().getTime() - get(lastLocalTaskUpdateAt) < TASKS_CHANGED_GUARD_MS) {
        console.log('[TasksChanged] Skipping reload, local edit guard active');
        return;
      }
      return tasks.load();
    },
    'notification-fallback': (payload) => {
      if (clock().getTime() < fallbackToastsMutedUntil) return;
      const { title, body } = (payload ?? {}) as { title?: unknown; body?: unknown };
      notifications.warning(`${title ?? ''}: ${body ?? ''}`);
    },
  };

  async function handleSyncComplete(result: SyncResult): Promise<void> {
    console.log('[SyncComplete] Callback fired:', {
      pulled: result.pulled,
      tasks_pulled: result.tasks_pulled,
    });
    if (get(corrallingOverlayVisible)) {
      corrallingOverlayVisible.set(false);
      fallbackToastsMutedUntil = clock().getTime() + FALLBACK_MUTE_MS;
    }
    syncCompletionRunning.set(true);
    try {
      const lastEdit = get(lastLocalTaskUpdateAt);
      const recentLocalEdit = clock().getTime() - lastEdit < SYNC_EDIT_GUARD_MS;
      console.log(
        '[SyncComplete] recentLocalEdit:',
        recentLocalEdit,
        'lastLocalTaskUpdateAt:',
        lastEdit,
      );
      if (result.tasks_pulled > 0 && !recentLocalEdit) {
        console.log('[SyncComplete] Reloading tasks...');
        const today = clock();
        void tasks.load().catch(() => {});
        void ports.occurrenceStore
          .load(todayLocalDate(today), todayLocalDate(dayOffset(today, 7)))
          .catch(() => {});
      }
      void ports.statsStore.load().catch(() => {});
      void ports.checkinStore
        .loadTodayStatus()
        .then(() => ports.checkinStore.dismissIfCompleted())
        .catch(() => {});
      if (!get(settings.isSavingSettings)) void settings.load().then(applyBlockTypes);
      void ports.progression.load().catch(() => {});
      await timer.loadCurrentSession(true);
      target.dispatchEvent(new CustomEvent('medication-data-changed'));

      await ports.remoteSession.load().catch(() => {});
      const remote = get(ports.remoteSession);
      const local = get(timer).session;
      if (get(timer.isSessionActive) && remote && local && local.taskId === remote.taskId) {
        console.log(
          '[SyncComplete] Duplicate session detected, local and remote for same task. Discarding local.',
        );
        await api.discardSession().catch(() => {});
        timer.clearLocalSession();
        await timer.loadCurrentSession(true);
      } else if (!get(timer.isSessionActive) && remote) {
        console.log('[SyncComplete] Triggering loadCurrentSession for remote mirror');
        await timer.loadCurrentSession(true);
      }

      if (get(autoEndedNote) === null) {
        api.getAutoEndedNote().then(
          (note) => {
            if (get(autoEndedNote) === null) autoEndedNote.set(note ?? null);
          },
          () => {},
        );
      }
    } catch (e) {
      console.error('[SyncComplete] Refresh failed:', e);
    } finally {
      syncCompletionRunning.set(false);
      if (!get(autoStartEnabled)) {
        autoStartEnabled.set(true);
        console.log('[SyncComplete] First sync complete, auto-start enabled');
      }
    }
  }

  function handleAuthInvalidated(): void {
    console.warn('[Auth] Token revoked, showing sign-in screen');
    appReady.set(false);
    sync.stopPeriodicSync();
  }

  function handleKeydown(event: KeyboardEvent): void {
    if (!(event.ctrlKey || event.metaKey) || event.key !== ',') return;
    const element = event.target as HTMLElement | null;
    if (element?.tagName === 'INPUT' || element?.tagName === 'TEXTAREA') return;
    const editable = element?.getAttribute?.('contenteditable');
    if (element?.isContentEditable || (editable != null && editable !== 'false')) return;
    event.preventDefault();
    void deps.navigate('/settings');
  }

  // The running session's task becomes the selected one, with its open subtasks queued.
  function adoptSessionTask(): void {
    const state = get(timer);
    const list = get(tasks);
    if (state.session?.taskId && !get(selectedTask)) {
      const found = list.find((task) => task.id === state.session?.taskId);
      if (found) {
        selectedTask.set(found);
        const open = (get(subtasksByParent).get(found.id) ?? []).filter((t) => t.status !== 'done');
        if (!get(subtaskMode).active && open.length > 0) {
          subtaskMode.set({
            active: true,
            queue: open,
            index: 0,
            startOffsetSeconds: state.elapsedSeconds,
            subtaskStartSeconds: state.elapsedSeconds,
            timeUp: false,
            activeSubtaskId: open[0].id,
            activeSubtaskTitle: open[0].title ?? null,
          });
        }
      }
    } else if (state.isRemote && state.remoteTaskId && !get(selectedTask)) {
      const found = list.find((task) => task.id === state.remoteTaskId);
      if (found) selectedTask.set(found);
    }
  }

  async function firstSignInCheck(): Promise<void> {
    try {
      console.log('[Init] Checking auth status...');
      const status = await api.getUserAuthStatus();
      console.log('[Init] Auth status:', status?.is_signed_in);
      if (status?.is_signed_in) {
        console.log('[Init] Checking encryption...');
        const ok = await checkEncryption();
        console.log(
          '[Init] Encryption check result:',
          ok,
          'encryptionMode:',
          get(encryptionMode) ?? undefined,
        );
        if (ok) {
          console.log('[Init] Setting appReady=true and calling initializeApp()');
          appReady.set(true);
          void initializeApp();
        }
      }
    } catch (e) {
      console.error('Failed to check auth status:', e);
    } finally {
      authChecking.set(false);
    }
  }

  function startMainWindow(): void {
    minuteClock = timers.setInterval(() => {
      const before = get(now).getHours();
      now.set(clock());
      const hour = get(now).getHours();
      if (hour !== before && (hour === 6 || hour === 18) && !get(deps.dayNight.isOverridden)) {
        deps.dayNight.resetToAuto();
      }
    }, MINUTE_MS);
    void firstSignInCheck();
    const onAuthInvalidated = () => handleAuthInvalidated();
    target.addEventListener('auth-invalidated', onAuthInvalidated);
    target.addEventListener('keydown', handleKeydown);
    cleanups.push(() => {
      target.removeEventListener('auth-invalidated', onAuthInvalidated);
      target.removeEventListener('keydown', handleKeydown);
    });
    cleanups.push(
      // A fresh array each time, so every change of the three reaches the subscriber.
      derived([timer, tasks, selectedTask], (values) => [...values]).subscribe(() =>
        adoptSessionTask(),
      ),
    );
  }

  /** Creation, in both windows; the page sets the context right after. */
  function start(): void {
    deps.updater.start();
    try {
      void Promise.resolve(deps.attachConsole()).catch(() => {});
    } catch {
      // The console forwarding is a convenience.
    }
    cleanups.push(ports.checkinStore.showCheckinModal.subscribe((v) => showCheckinModal.set(v)));
    cleanups.push(ports.checkinStore.checkinType.subscribe((v) => checkinType.set(v)));
    if (isMain) startMainWindow();
  }

  function destroy(): void {
    runGeneration += 1;
    minuteClock = clearTimer(minuteClock, true);
    stopCheckinTimers();
    stopFallback();
    corralTimer = clearTimer(corralTimer);
    bannerTimer = clearTimer(bannerTimer);
    removeSyncCallback?.();
    removeSyncCallback = null;
    removeListeners();
    for (const cleanup of cleanups.splice(0)) cleanup();
  }

  const none = readable(null);
  const contextDefaults: AppContext = {
    handleTaskEdit: () => {},
    handleTaskStartFocus: () => {},
    handleTaskSchedule: () => {},
    handleDropToInbox: () => {},
    handleDropToToday: () => {},
    handleCreateTaskForDate: () => {},
    handleBlockClick: () => {},
    handleAddBlock: () => {},
    handleBlockMove: () => {},
    handleDataSync,
    handleBeforeComplete: () => focus.handleBeforeComplete(),
    handleFocusComplete: () => focus.handleFocusComplete(),
    handleEarlyStop: () => {},
    handleFocusPauseResume: () => focus.handleFocusPauseResume(),
    handleRecoverySessionEnd: () => {},
    handleRemotePauseResume: () => {},
    handleRemoteEnd: () => {},
    advanceToNextSubtask: () => {},
    triggerCapture,
    setShowThoughtTrapPrompt,
    setShowDataExportDialog: (show) => dialogs.dataExport.set(show),
    setShowBlockTypeManager: (show) => dialogs.blockTypeManager.set(show),
    checkEncryption,
    setAppReady: (ready) => appReady.set(ready),
    selectedTask,
    selectedTaskBlockColor: none,
    selectedTaskBlockMultiplier: readable(1),
    activeSubtaskId: derived(subtaskMode, (m) => m.activeSubtaskId),
    activeSubtaskTitle: derived(subtaskMode, (m) => m.activeSubtaskTitle),
    activeSubtaskColorFromTag: none,
    subtaskSessionMode: derived(subtaskMode, (m) => m.active),
    subtaskQueue: derived(subtaskMode, (m) => m.queue),
    currentSubtaskIndex: derived(subtaskMode, (m) => m.index),
    bannerTimerCopy: readable({ banner: '' }),
    completionInProgress: readable(false),
    displayBlocks: readable([]),
    cascadeOffer: none,
    acceptCascadeOffer: () => {},
    dismissCascadeOffer: () => {},
    currentTime: now,
  };
  const context: AppContext = Object.assign(
    contextDefaults,
    ...handlerSets.map((set) => set.context ?? {}),
  );

  return {
    isMain,
    state: {
      appReady,
      authChecking,
      encryptionMode,
      initializing,
      splashMessage,
      sessionStateLoaded,
      autoStartEnabled,
      syncCompletionRunning,
      sessionTransferredAway,
      recentOwnTakeover,
      transferBannerVisible,
      transferredToDevice,
      corrallingOverlayVisible,
      catchingUpOverlayVisible,
      lastLocalTaskUpdateAt,
      autoEndedNote,
      selectedTask,
      subtaskMode,
      subtasksByParent,
      createRange,
      createDate,
      now,
      showCheckinModal,
      checkinType,
      dialogs,
    },
    frame,
    context,
    /** Epoch milliseconds before which "notification-fallback" raises no toast. */
    fallbackToastsMutedUntil: () => fallbackToastsMutedUntil,
    start,
    destroy,
    initializeApp,
    checkEncryption,
    enterAfterSignIn,
    completeEncryption,
    triggerCapture,
    eventCount: () => eventUnlisteners.length,
  };
}

export type RootController = ReturnType<typeof createRoot>;
export type RootState = RootController['state'];
