// What the frame calls or hosts of the feature subsystems. A port no feature has provided yet is
// absent: its stores keep their initial values, its operations resolve at once without IPC and
// its components render nothing.
import type { Component } from 'svelte';
import { derived, readable, type Readable, type Writable } from 'svelte/store';
import type { AppContext, Task } from '$lib/context/app-context';
import type { UserInfo } from '$lib/ipc/commands/auth';
import type { CustomBlockType } from '$lib/types/settings';

export type { UserInfo };

/** The fields of a task the frame reads. */
export interface FrameTask extends Task {
  title?: string;
  status?: string;
  parentId?: string | null;
  category?: string | null;
  position?: number;
}

// Accounts and sign-in
export interface SignInPort {
  isSignedIn: Readable<boolean>;
  user: Readable<UserInfo | null>;
}

// Focus sessions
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

export interface TimerStorePort extends Readable<TimerState> {
  loadCurrentSession(force?: boolean): Promise<void>;
  end(): Promise<unknown>;
  clearLocalSession(): void;
  handleAutoPause(reason: string): void | Promise<void>;
  isSessionActive: Readable<boolean>;
  activeTaskId: Readable<string | null>;
}

// Tasks
export interface TaskStorePort extends Readable<FrameTask[]> {
  load(): Promise<void>;
  scheduledTasks: Readable<FrameTask[]>;
  inboxTasks: Readable<FrameTask[]>;
  upcomingTasks: Readable<FrameTask[]>;
}

export interface RecurringStorePort {
  load(): Promise<void>;
}

export interface OccurrenceStorePort {
  load(start: string, end: string): Promise<void>;
}

export interface BlockTypesPort {
  applyFromSettings(types: CustomBlockType[]): void;
}

// Wellbeing journal
export interface CheckinStorePort {
  showCheckinModal: Readable<boolean>;
  checkinType: Readable<string | null>;
  closeCheckin(): void;
  init(): Promise<void>;
  loadTodayStatus(): Promise<void>;
  dismissIfCompleted(): void;
}

// Insights and progress
export interface StatsStorePort extends Readable<{ currentStreakDays: number }> {
  load(): Promise<void>;
}

export interface ProgressionPort {
  load(): Promise<void>;
  trackTaskScheduled(): void;
}

// Sync
export interface SyncResult {
  pulled: number;
  tasks_pulled: number;
  [key: string]: unknown;
}

export interface SyncStorePort {
  status: Readable<{ is_syncing: boolean }>;
  sync(): Promise<unknown>;
  startPeriodicSync(): void;
  stopPeriodicSync(): void;
  onSyncComplete(callback: (result: SyncResult) => void | Promise<void>): () => void;
}

export interface RemoteSessionPort extends Readable<{ taskId?: string | null } | null> {
  load(): Promise<void>;
}

// Calendars
export type LoadForDateRange = (start: Date, end: Date) => Promise<void>;

/** The subtask mode of a running session. */
export interface SubtaskMode {
  active: boolean;
  queue: FrameTask[];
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
  selectedTask: Writable<FrameTask | null>;
  subtaskMode: Writable<SubtaskMode>;
  subtasksByParent: Readable<Map<string, FrameTask[]>>;
  /** The time range a new task is being created for (set by `handleAddBlock`). */
  createRange: Writable<{ start: Date; end: Date } | null>;
  /** The date a new task is being created for (set by `handleCreateTaskForDate`). */
  createDate: Writable<string | null>;
  now: Readable<Date>;
}

/**
 * The context members and hosted parts a feature's handlers add. The frame merges the sets;
 * `dialogOpen` tells whether one of the set's own blocking dialogs is shown.
 */
export interface HandlerSet {
  context?: Partial<AppContext>;
  dialogOpen?: Readable<boolean>;
}

export interface FocusHandlers extends HandlerSet {
  handleBeforeComplete(): void | Promise<void>;
  handleFocusComplete(): Promise<void>;
  handleFocusPauseResume(): Promise<void>;
  loadCompletedPauseFractions(): Promise<void>;
}

export type TaskHandlers = HandlerSet;
export type RemoteSessionHandlers = HandlerSet;

export interface CheckinPrompt {
  checkinPromptCheck(autoStartEnabled: boolean): void | Promise<void>;
}

/** Components the frame hosts; null renders nothing. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Hosted = Component<any> | null;

export interface HostedComponents {
  SignInScreen: Hosted;
  CheckinModal: Hosted;
  QuickCaptureDialog: Hosted;
  ParkingLotCapture: Hosted;
  ThoughtTrapDialog: Hosted;
  /** The switch-tasks, subtask time-up, start-focus and start-now dialogs, given the frame. */
  FocusTimerDialogs: Hosted;
  /** The schedule and edit dialogs, given the frame. */
  TaskDialogs: Hosted;
  /** The task dialog in its create mode. */
  TaskDialog: Hosted;
  BlockTypeManager: Hosted;
  CelebrationOverlay: Hosted;
  AutoEndedNoteCard: Hosted;
  SessionTransferredBanner: Hosted;
}

export interface FramePorts {
  signIn: SignInPort;
  timerStore: TimerStorePort;
  taskStore: TaskStorePort;
  recurringStore: RecurringStorePort;
  occurrenceStore: OccurrenceStorePort;
  blockTypes: BlockTypesPort;
  categories: Readable<Record<string, { label: string }>>;
  checkinStore: CheckinStorePort;
  checkin: CheckinPrompt;
  statsStore: StatsStorePort;
  progression: ProgressionPort;
  syncStore: SyncStorePort;
  remoteSession: RemoteSessionPort;
  loadForDateRange: LoadForDateRange;
  components: HostedComponents;
  focusHandlers(frame: FrameState): FocusHandlers;
  taskHandlers(frame: FrameState): TaskHandlers;
  remoteSessionHandlers(frame: FrameState): RemoteSessionHandlers;
}

const done = (): Promise<void> => Promise.resolve();
const still = <T>(value: T): Readable<T> => readable(value);

export function absentTimerStore(): TimerStorePort {
  const state = still<TimerState>({
    session: null,
    isRemote: false,
    remoteTaskId: null,
    elapsedSeconds: 0,
  });
  return {
    subscribe: state.subscribe,
    loadCurrentSession: done,
    end: () => Promise.resolve(null),
    clearLocalSession: () => {},
    handleAutoPause: () => {},
    isSessionActive: derived(state, (s) => s.session !== null || s.isRemote),
    activeTaskId: derived(state, (s) => (s.isRemote ? s.remoteTaskId : (s.session?.taskId ?? null))),
  };
}

export function absentPorts(): FramePorts {
  const tasks = still<FrameTask[]>([]);
  const stats = still({ currentStreakDays: 0 });
  const remote = still<{ taskId?: string | null } | null>(null);
  return {
    signIn: { isSignedIn: still(false), user: still(null) },
    timerStore: absentTimerStore(),
    taskStore: {
      subscribe: tasks.subscribe,
      load: done,
      scheduledTasks: tasks,
      inboxTasks: tasks,
      upcomingTasks: tasks,
    },
    recurringStore: { load: done },
    occurrenceStore: { load: done },
    blockTypes: { applyFromSettings: () => {} },
    categories: still({}),
    checkinStore: {
      showCheckinModal: still(false),
      checkinType: still(null),
      closeCheckin: () => {},
      init: done,
      loadTodayStatus: done,
      dismissIfCompleted: () => {},
    },
    checkin: { checkinPromptCheck: () => {} },
    statsStore: { subscribe: stats.subscribe, load: done },
    progression: { load: done, trackTaskScheduled: () => {} },
    syncStore: {
      status: still({ is_syncing: false }),
      sync: () => Promise.resolve(null),
      startPeriodicSync: () => {},
      stopPeriodicSync: () => {},
      onSyncComplete: () => () => {},
    },
    remoteSession: { subscribe: remote.subscribe, load: done },
    loadForDateRange: done,
    components: {
      SignInScreen: null,
      CheckinModal: null,
      QuickCaptureDialog: null,
      ParkingLotCapture: null,
      ThoughtTrapDialog: null,
      FocusTimerDialogs: null,
      TaskDialogs: null,
      TaskDialog: null,
      BlockTypeManager: null,
      CelebrationOverlay: null,
      AutoEndedNoteCard: null,
      SessionTransferredBanner: null,
    },
    focusHandlers: () => ({
      handleBeforeComplete: () => {},
      handleFocusComplete: done,
      handleFocusPauseResume: done,
      loadCompletedPauseFractions: done,
    }),
    taskHandlers: () => ({}),
    remoteSessionHandlers: () => ({}),
  };
}
