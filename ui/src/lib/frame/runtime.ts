// The root layout's state and what its start-up, event and context parts share: the resolved
// dependencies, the handler sets of the features and the clean-ups of the running page.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { Settings, TaskRecord } from '$lib/ipc/records';
import type { AppEvent, UnlistenFn } from '$lib/ipc/events';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { handlersOf, type EventScope, type FramePorts, type FrameState, type SubtaskMode, type Timers } from './ports';
import type { DayNightStore } from './theme/day-night';
import type { NotificationStore } from './toasts/store';

export type { Timers };

// Looked up at each call, so fake timers installed after import still take effect.
export const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
};

export type Listen = <T>(event: string, handler: (event: AppEvent<T>) => void) => Promise<UnlistenFn>;

/** What the frame reads of the settings store: the record, its reload, and whether a write runs. */
export interface FrameSettings extends Readable<Settings> {
  load(): Promise<void>;
  isSavingSettings: Readable<boolean>;
}

export interface RootDeps {
  ports: FramePorts;
  /** The window's label: "main" or "quick-access". */
  label: string;
  settings: FrameSettings;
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
  /** The back end of the frame's own command, the sign-in status. */
  invoke?: Invoker;
  timers?: Timers;
  clock?: () => Date;
  /** Where the window events ("auth-invalidated", "keydown") arrive and are raised. */
  target?: Window;
}

export function dayOffset(at: Date, days: number): Date {
  const shifted = new Date(at);
  shifted.setDate(shifted.getDate() + days);
  return shifted;
}

export const noSubtaskMode = (): SubtaskMode => ({
  active: false,
  queue: [],
  index: 0,
  startOffsetSeconds: 0,
  subtaskStartSeconds: 0,
  timeUp: false,
  activeSubtaskId: null,
  activeSubtaskTitle: null,
});

function createState(ports: FramePorts, now: Date) {
  const tasks = ports.taskList;
  const subtasksByParent: Readable<Map<string, TaskRecord[]>> = derived(tasks, (list) => {
    const groups = new Map<string, TaskRecord[]>();
    const seen = new Set<string>();
    for (const task of list) {
      if (!task.parentId || seen.has(task.id)) continue;
      seen.add(task.id);
      const group = groups.get(task.parentId) ?? [];
      group.push(task);
      groups.set(task.parentId, group);
    }
    // As the back end lists subtasks: by position, then oldest first, then by id.
    const text = (a: unknown, b: unknown): number => (String(a) < String(b) ? -1 : String(a) > String(b) ? 1 : 0);
    for (const group of groups.values())
      group.sort((a, b) => (a.position ?? 0) - (b.position ?? 0) || text(a.createdAt, b.createdAt) || text(a.id, b.id));
    return groups;
  });

  return {
    appReady: writable(false),
    authChecking: writable(true),
    /** Set by the encryption check of the start-up. */
    encryptionMode: ports.accountKey.mode,
    initializing: writable(false),
    splashMessage: writable('Loading...'),
    sessionStateLoaded: writable(false),
    autoStartEnabled: writable(false),
    syncCompletionRunning: writable(false),
    sessionTransferredAway: writable(false),
    recentOwnTakeover: writable(false),
    transferBannerVisible: writable(false),
    transferredToDevice: writable(''),
    corrallingOverlayVisible: writable(false),
    catchingUpOverlayVisible: writable(false),
    lastLocalTaskUpdateAt: writable(0),
    autoEndedNote: writable<unknown>(null),
    selectedTask: writable<TaskRecord | null>(null),
    subtaskMode: writable<SubtaskMode>(noSubtaskMode()),
    subtasksByParent,
    createRange: writable<{ start: Date; end: Date } | null>(null),
    createDate: writable<string | null>(null),
    handMoved: writable<ReadonlySet<string>>(new Set()),
    now: writable(now),
  };
}

export type RootState = ReturnType<typeof createState>;

export function createRuntime(deps: RootDeps) {
  const { ports, settings } = deps;
  const timers = deps.timers ?? globalTimers;
  const clock = deps.clock ?? (() => new Date());
  const state = createState(ports, clock());

  const frame: FrameState = {
    appReady: state.appReady,
    autoStartEnabled: state.autoStartEnabled,
    sessionStateLoaded: state.sessionStateLoaded,
    syncCompletionRunning: state.syncCompletionRunning,
    sessionTransferredAway: state.sessionTransferredAway,
    recentOwnTakeover: state.recentOwnTakeover,
    catchingUpOverlayVisible: state.catchingUpOverlayVisible,
    lastLocalTaskUpdateAt: state.lastLocalTaskUpdateAt,
    selectedTask: state.selectedTask,
    subtaskMode: state.subtaskMode,
    subtasksByParent: state.subtasksByParent,
    createRange: state.createRange,
    createDate: state.createDate,
    handMoved: state.handMoved,
    now: state.now,
    transferBannerVisible: state.transferBannerVisible,
    transferredToDevice: state.transferredToDevice,
  };
  const target = deps.target ?? window;
  const scope: EventScope = { frame, settings, target, clock, timers };
  const handlers = handlersOf(ports, frame);

  function clearTimer(id: unknown, interval = false): null {
    if (id !== null) (interval ? timers.clearInterval : timers.clearTimeout)(id);
    return null;
  }

  /** Tells the features the settings the frame read. */
  function settingsLoaded(): void {
    const read = get(settings);
    for (const hooks of ports.hooks) hooks.settingsLoaded?.(read);
  }

  function triggerCapture(): void {
    if (handlers.dialogOpen && get(handlers.dialogOpen)) return;
    handlers.capture?.(get(ports.focusSession.isSessionActive));
  }

  return {
    deps,
    ports,
    settings,
    notifications: deps.notifications,
    invoke: deps.invoke ?? defaultInvoker,
    timers,
    clock,
    target,
    scope,
    isMain: deps.label !== 'quick-access',
    timer: ports.focusSession,
    tasks: ports.taskList,
    sync: ports.sync,
    state,
    frame,
    /** The features' handler sets as one. */
    handlers,
    /** Run by `destroy`, after the timers and listeners are gone. */
    cleanups: [] as (() => void)[],
    logError: (prefix: string) => (e: unknown) => console.error(prefix, e),
    clearTimer,
    settingsLoaded,
    triggerCapture,
  };
}

export type RootRuntime = ReturnType<typeof createRuntime>;
