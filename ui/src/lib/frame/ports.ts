// What the frame runs on and hosts: the few capabilities it needs of its own kind (an account, the
// account key, a focus session, the task list, the sync), the views it gives props of its own, and
// the kinds every feature adds to (start-up steps, hooks, sidebar facts, hosted dialogs, handler
// sets, settings blocks, sync reloads, event handlers). A capability no feature has filled is
// absent: its stores keep their initial values, its operations resolve at once without IPC, its
// components render nothing and its lists are empty. A feature plugs in through its own `port.ts`,
// listed once in `wiring.ts`.
import type { Component } from 'svelte';
import { derived, readable, type Readable, type Writable } from 'svelte/store';
import type { AppContext } from '$lib/context/app-context';
import type { SettingsBlock } from './settings-slots';
import type { EncryptionMode, Settings, TaskRecord, UserInfo } from '$lib/ipc/records';

export type { UserInfo };

// The capabilities the frame runs on, each filled by whichever feature owns it.

/** The account the window is signed in with. */
export interface Account {
  isSignedIn: Readable<boolean>;
  user: Readable<UserInfo | null>;
  /** Signs out and starts the window again at the sign-in screen. */
  signOut(): Promise<void>;
}

/** The gate a signed-in window passes before its frame: this device holding the account key. */
export interface AccountKey {
  /** The screen the main window shows in place of its frame; null when none. */
  mode: Readable<EncryptionMode | null>;
  /** Asks the back end; true when this device holds the account key. */
  check(): Promise<boolean>;
}

/** The session this device runs, as the frame reads it. */
export interface LocalSession {
  id: string;
  taskId?: string | null;
  startedAt: string;
  isPaused?: boolean;
}

export interface TimerState {
  session: LocalSession | null;
  isRemote: boolean;
  remoteTaskId: string | null;
  /** Seconds the running session has counted. */
  elapsedSeconds: number;
}

/** A running focus session, as the start-up, the capture and a finished sync need it. */
export interface FocusSession extends Readable<TimerState> {
  /** Whether a session runs here or on another device: a capture then parks its thought. */
  isSessionActive: Readable<boolean>;
  loadCurrentSession(force?: boolean): Promise<void>;
  /** The note about a session the back end ended on its own, or null. */
  readAutoEndedNote(): Promise<unknown>;
  /** At start-up: ends a session begun on an earlier day than `now`'s. */
  endIfFromEarlierDay(now: Date): Promise<void>;
  /** After a sync: this device's session dropped when another runs the same task, or that one mirrored. */
  settleWithOtherDevice(): Promise<void>;
}

/** What a sync that pulled changes reports. */
export interface SyncResult {
  pulled: number;
  tasks_pulled: number;
  [key: string]: unknown;
}

/** What a sync that pulled changes tells the stores that reload after it. */
export interface SyncOutcome {
  result: SyncResult;
  /** A task was edited here within the last 10 s: reloading tasks would undo the edit. */
  recentLocalEdit: boolean;
  now: Date;
}

/** Starts one store's reload after a sync; not awaited, its failure is the store's own. */
export type SyncReload = (outcome: SyncOutcome) => void;

/** The runs that bring this device and the account together; `status` tells of a run in flight. */
export interface Sync {
  status: Readable<{ is_syncing: boolean }>;
  /** `userAsked`: a Sync button, which runs even while automatic runs are held off. */
  sync(options?: { userAsked?: boolean }): Promise<unknown>;
  startPeriodicSync(): void;
  stopPeriodicSync(): void;
  onSyncComplete(callback: (result: SyncResult) => void | Promise<void>): () => void;
}

/**
 * Where in the main window's start-up a step runs: `begin` beside the settings, before the
 * session; `devices` once the session is read; `tasks` awaited before the splash goes; `loaded`
 * once it went; `online` after the first sync was started. Only the `tasks` steps are awaited,
 * one after the other, and a failure there ends the loads; the others start in the order the
 * features plugged in and answer for their own failures.
 */
export type StartupPhase = 'begin' | 'devices' | 'tasks' | 'loaded' | 'online';

export interface StartupStep {
  phase: StartupPhase;
  /** `now`: the clock at the phase; the `loaded` and `online` steps share one reading. */
  run(now: Date): unknown;
}

/** What a feature does when something of the frame's own happens. */
export interface FrameHooks {
  /** The frame read the settings: at the start-up and after a sync. */
  settingsLoaded?(settings: Settings): void;
  /** 1.5 s after the start-up's loads, then every minute; `autoStartEnabled` as the frame holds it. */
  everyMinute?(autoStartEnabled: boolean): unknown;
  /** The frame's create dialog made a task. */
  taskCreated?(): void;
  /** The note above the page was resolved. */
  noteResolved?(): void;
}

/** The sidebar's entry counts; each feature's are added to the others'. */
export interface SidebarCounts {
  today: number;
  upcoming: number;
  all: number;
}

/** What a feature shows in the sidebar; a later feature's labels or streak win. */
export interface SidebarFacts {
  counts?: Readable<Partial<SidebarCounts>>;
  categoryLabels?: Readable<Record<string, { label: string }>>;
  /** The days of the current streak. */
  streak?: Readable<number>;
}

/** The subtask mode of a running session. */
export interface SubtaskMode {
  active: boolean;
  queue: TaskRecord[];
  index: number;
  startOffsetSeconds: number;
  subtaskStartSeconds: number;
  timeUp: boolean;
  activeSubtaskId: string | null;
  activeSubtaskTitle: string | null;
}

/** The root layout's state as the handler sets see it. */
export interface FrameState {
  appReady: Writable<boolean>;
  autoStartEnabled: Readable<boolean>;
  sessionStateLoaded: Readable<boolean>;
  syncCompletionRunning: Readable<boolean>;
  sessionTransferredAway: Writable<boolean>;
  recentOwnTakeover: Writable<boolean>;
  catchingUpOverlayVisible: Writable<boolean>;
  lastLocalTaskUpdateAt: Writable<number>;
  selectedTask: Writable<TaskRecord | null>;
  subtaskMode: Writable<SubtaskMode>;
  subtasksByParent: Readable<Map<string, TaskRecord[]>>;
  /** The time range a new task is being created for (set by `handleAddBlock`). */
  createRange: Writable<{ start: Date; end: Date } | null>;
  /** The date a new task is being created for (set by `handleCreateTaskForDate`). */
  createDate: Writable<string | null>;
  /** Ids of the tasks the user dragged on the timeline; a focus session's end takes its task out. */
  handMoved: Writable<ReadonlySet<string>>;
  now: Readable<Date>;
  /** The banner telling that this device's session moved to another, and that device's name. */
  transferBannerVisible: Writable<boolean>;
  transferredToDevice: Writable<string>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

/** What the frame hands a back-end event's handler: its state, its settings and its window. */
export interface EventScope {
  frame: FrameState;
  /** The settings as the frame has loaded them. */
  settings: Readable<Settings>;
  /** Where window events are raised. */
  target: EventTarget;
  clock: () => Date;
  timers: Timers;
}

/**
 * A feature's reaction to one back-end event. The frame listens to each event once, in its own
 * order, and runs the event's handlers in the order the features plugged in; a failure is logged.
 */
export interface EventHandler {
  event: string;
  handle(payload: unknown, scope: EventScope): unknown;
}

/**
 * The context members and hosted parts a feature's handlers add. The frame merges the sets;
 * `dialogOpen` tells whether one of the set's own blocking dialogs is shown.
 */
export interface HandlerSet {
  context?: Partial<AppContext>;
  dialogOpen?: Readable<boolean>;
  /** Ends the set's own subscriptions and timers; the frame calls it when it goes away. */
  destroy?: () => void;
  /**
   * Opens the set's capture dialog for a capture the user asked for, unless one of the sets'
   * blocking dialogs is shown; `inSession` tells whether a focus session runs.
   */
  capture?: (inSession: boolean) => void;
  /** What the start-up awaits once the tasks are read, set after set (the sessions' pause shares). */
  loadAfterTasks?: () => Promise<void>;
}

/** A component the frame hosts, with the props it passes; null renders nothing. */
// The props are type aliases, which index as records as `Component` requires; interfaces do not.
type Hosted<Props extends Record<string, unknown>> = Component<Props> | null;

export type SignInScreenProps = {
  checkEncryption: () => Promise<boolean>;
  enterAfterSignIn: () => void;
};

export type FrameProps = {
  frame: FrameState;
};

/** The task dialog in its create mode, for a held time range or a held date. */
export type TaskDialogProps = {
  isOpen: boolean;
  mode: 'create';
  scheduledStart?: string;
  initialMinutes?: number;
  initialDate?: string;
  onclose: () => void;
  oncreated: () => void;
  onmanageBlockTypes: () => void;
};

export type AutoEndedNoteCardProps = {
  note: unknown;
  onresolved: () => void;
};

export type SessionTransferredBannerProps = {
  visible: boolean;
  deviceName: string;
};

export type UpdateBannerProps = {
  isSessionActive: Readable<boolean>;
};

export type EncryptionScreenProps = {
  mode: EncryptionMode;
  oncomplete: () => void;
  /** The account signed in, to tell a wrong one; null when unknown. */
  account?: string | null;
  /** The way back for a user signed in with the wrong account. */
  onsignout?: () => void | Promise<void>;
};

/**
 * A dialog a feature hosts in the frame, given the frame's state. Its open flag and opener are its
 * feature's own; when it blocks, its feature's handler set says so through `dialogOpen`.
 */
export type HostedDialog = Component<FrameProps>;

/**
 * A feature's handler set over the frame's state. The frame makes the sets in the order the
 * features plugged in; a later set's context member wins over an earlier one's.
 */
export type HostedHandlers = (frame: FrameState) => HandlerSet;

/**
 * A value of each frame, made at its first use and the same one after: how a feature's handler
 * set and the dialog it hosts share an open flag without the frame holding it.
 */
export function perFrame<T extends object>(make: () => T): (frame: FrameState) => T {
  // Weak, so that a frame gone takes its values with it.
  const values = new WeakMap<FrameState, T>();
  return (frame) => {
    const kept = values.get(frame);
    if (kept) return kept;
    const made = make();
    values.set(frame, made);
    return made;
  };
}

export interface HostedComponents {
  SignInScreen: Hosted<SignInScreenProps>;
  /** The schedule and edit dialogs, given the frame. */
  TaskDialogs: Hosted<FrameProps>;
  /** The task dialog the frame opens in its create mode, for its held range or date. */
  TaskDialog: Hosted<TaskDialogProps>;
  CelebrationOverlay: Hosted<Record<string, never>>;
  AutoEndedNoteCard: Hosted<AutoEndedNoteCardProps>;
  SessionTransferredBanner: Hosted<SessionTransferredBannerProps>;
  /** Shown in place of the frame while `accountKey.mode` is set. */
  EncryptionScreen: Hosted<EncryptionScreenProps>;
  /** The update offer above the page, whose restart note tells of a running focus session. */
  UpdateBanner: Hosted<UpdateBannerProps>;
}

export interface FramePorts {
  account: Account;
  accountKey: AccountKey;
  focusSession: FocusSession;
  /** The window's tasks, which the frame groups into subtasks and ranks into the sidebar's categories. */
  taskList: Readable<TaskRecord[]>;
  sync: Sync;
  /** The features' start-up steps, each run in its phase in the order they plugged in. */
  startupSteps: StartupStep[];
  /** What the features do at the frame's own moments, in the order they plugged in. */
  hooks: FrameHooks[];
  /** What the features show in the sidebar. */
  sidebar: SidebarFacts[];
  /** Reloads after a sync that pulled changes, after the frame's own; features append theirs. */
  syncReloads: SyncReload[];
  /** The features' handlers of back-end events, in the order they plugged in. */
  eventHandlers: EventHandler[];
  components: HostedComponents;
  /** The dialogs the features host, in the order they plugged in. */
  hostedDialogs: HostedDialog[];
  /** Dialogs the frame's create dialog opens: hosted after it, so that they show above it. */
  hostedDialogsOnTop: HostedDialog[];
  /** The features' handler sets, in the order they plugged in; the frame merges them with its own. */
  hostedHandlers: HostedHandlers[];
  /** The blocks the features add to the settings page, one a place (see `plugIn`). */
  settingsBlocks: SettingsBlock[];
}

const done = (): Promise<void> => Promise.resolve();
const still = <T>(value: T): Readable<T> => readable(value);

/** No session: none runs here or elsewhere. */
export function absentSession(): FocusSession {
  const state = still<TimerState>({
    session: null,
    isRemote: false,
    remoteTaskId: null,
    elapsedSeconds: 0,
  });
  return {
    subscribe: state.subscribe,
    loadCurrentSession: done,
    readAutoEndedNote: () => Promise.resolve(null),
    endIfFromEarlierDay: done,
    settleWithOtherDevice: done,
    isSessionActive: derived(state, (s) => s.session !== null || s.isRemote),
  };
}

export function absentPorts(): FramePorts {
  return {
    account: { isSignedIn: still(false), user: still(null), signOut: done },
    // Without data protection there is no account key to wait for.
    accountKey: { mode: still(null), check: () => Promise.resolve(true) },
    focusSession: absentSession(),
    taskList: still<TaskRecord[]>([]),
    sync: {
      status: still({ is_syncing: false }),
      sync: () => Promise.resolve(null),
      startPeriodicSync: () => {},
      stopPeriodicSync: () => {},
      onSyncComplete: () => () => {},
    },
    startupSteps: [],
    hooks: [],
    sidebar: [],
    syncReloads: [],
    eventHandlers: [],
    components: {
      SignInScreen: null,
      TaskDialogs: null,
      TaskDialog: null,
      CelebrationOverlay: null,
      AutoEndedNoteCard: null,
      SessionTransferredBanner: null,
      EncryptionScreen: null,
      UpdateBanner: null,
    },
    hostedDialogs: [],
    hostedDialogsOnTop: [],
    hostedHandlers: [],
    settingsBlocks: [],
  };
}

type Listed =
  | 'components'
  | 'hostedDialogs'
  | 'hostedDialogsOnTop'
  | 'hostedHandlers'
  | 'syncReloads'
  | 'eventHandlers'
  | 'settingsBlocks'
  | 'startupSteps'
  | 'hooks'
  | 'sidebar';

/** What one feature plugs into the frame; its components, dialogs, handlers, steps and blocks join the others. */
export type FeaturePort = Partial<Omit<FramePorts, Listed>> & {
  components?: Partial<HostedComponents>;
  hostedDialogs?: HostedDialog[];
  hostedDialogsOnTop?: HostedDialog[];
  hostedHandlers?: HostedHandlers[];
  syncReloads?: SyncReload[];
  eventHandlers?: EventHandler[];
  settingsBlocks?: SettingsBlock[];
  startupSteps?: StartupStep[];
  hooks?: FrameHooks[];
  sidebar?: SidebarFacts[];
};

/** The blocks with each later block in place of an earlier one for the same place. */
function withBlocks(blocks: SettingsBlock[], later: SettingsBlock[]): SettingsBlock[] {
  const kept = blocks.filter((block) => !later.some((next) => next.place === block.place));
  return [...kept, ...later];
}

/** Two handler sets as one: the later set's context members win, either's dialog counts, both run. */
export function mergeHandlerSets(first: HandlerSet, second: HandlerSet): HandlerSet {
  const open = [first.dialogOpen, second.dialogOpen].filter((d): d is Readable<boolean> => !!d);
  const both = <Args extends unknown[]>(a?: (...args: Args) => void, b?: (...args: Args) => void) => {
    const runs = [a, b].filter((run): run is (...args: Args) => void => !!run);
    return runs.length > 0 ? (...args: Args) => runs.forEach((run) => run(...args)) : undefined;
  };
  const after = (a?: () => Promise<void>, b?: () => Promise<void>) =>
    a && b ? () => a().then(b) : (a ?? b);
  return {
    context: { ...first.context, ...second.context },
    dialogOpen: open.length > 1 ? derived(open, (flags) => flags.some(Boolean)) : open[0],
    destroy: both(first.destroy, second.destroy),
    capture: both(first.capture, second.capture),
    loadAfterTasks: after(first.loadAfterTasks, second.loadAfterTasks),
  };
}

/** Every feature's handler set over `frame`, made in the order they plugged in, as one. */
export function handlersOf(ports: FramePorts, frame: FrameState): HandlerSet {
  return ports.hostedHandlers.map((handlers) => handlers(frame)).reduce(mergeHandlerSets, {});
}

/**
 * The ports with each feature's entries in place, in the order given; the listed kinds (dialogs,
 * handler sets, reloads, event handlers, start-up steps, hooks, sidebar facts) join those before
 * them. A settings block takes the place
 * of an earlier one for the same place (the account card with its sync rows in place of the bare
 * one).
 */
export function plugIn(base: FramePorts, ...features: FeaturePort[]): FramePorts {
  return features.reduce<FramePorts>(
    (
      ports,
      {
        components,
        hostedDialogs,
        hostedDialogsOnTop,
        hostedHandlers,
        syncReloads,
        eventHandlers,
        settingsBlocks,
        startupSteps,
        hooks,
        sidebar,
        ...entries
      },
    ) => ({
      ...ports,
      ...entries,
      components: { ...ports.components, ...components },
      hostedDialogs: [...ports.hostedDialogs, ...(hostedDialogs ?? [])],
      hostedDialogsOnTop: [...ports.hostedDialogsOnTop, ...(hostedDialogsOnTop ?? [])],
      hostedHandlers: [...ports.hostedHandlers, ...(hostedHandlers ?? [])],
      syncReloads: [...ports.syncReloads, ...(syncReloads ?? [])],
      eventHandlers: [...ports.eventHandlers, ...(eventHandlers ?? [])],
      settingsBlocks: withBlocks(ports.settingsBlocks, settingsBlocks ?? []),
      startupSteps: [...ports.startupSteps, ...(startupSteps ?? [])],
      hooks: [...ports.hooks, ...(hooks ?? [])],
      sidebar: [...ports.sidebar, ...(sidebar ?? [])],
    }),
    base,
  );
}
