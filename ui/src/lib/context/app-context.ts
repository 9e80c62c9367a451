import { getContext, setContext } from 'svelte';
import type { Readable } from 'svelte/store';
import type { TaskRecord } from '$lib/ipc/records';

// Records owned by the feature modules; the frame only passes them through.
export type TimelineBlock = Record<string, unknown>;
export type BannerTimerCopy = { banner: string } & Record<string, unknown>;
/** A subtask's share of its task's bar. */
export type Segment = {
  id: string;
  title: string;
  durationMinutes: number;
  status: string;
  color: string;
};

/** A bar of the day's timeline, built by the timeline; a type alias, so that it passes as an open record. */
export type DisplayBlock = {
  id: string;
  taskId: string | null;
  occurrenceId?: string;
  blockType: string;
  blockTypeName: string;
  blockColor: string;
  /** UTC instants. */
  start: string;
  end: string;
  completed: boolean;
  title: string;
  category: string | null;
  isExternal: boolean;
  isOccurrence: boolean;
  allDay?: boolean;
  pauseFraction: number;
  pauseRelativeStart?: number;
  overtimeFraction: number;
  segments: Segment[] | null;
};

/** UTC instants: from the session's start (less the time counted before it) for its target. */
export type RunningSpan = { taskId: string; start: string; end: string };
export type EarlyStopOutcome = 'completed' | 'reschedule' | (string & {});

/** The root layout's operations and live values, offered to every page below it. */
export interface AppContext {
  handleTaskEdit(task: TaskRecord): void;
  handleTaskStartFocus(task: TaskRecord): void | Promise<void>;
  handleTaskSchedule(task: TaskRecord): void;
  handleDropToInbox(taskId: string): void | Promise<void>;
  handleDropToToday(taskId: string): void | Promise<void>;
  handleCreateTaskForDate(date: string): void;
  handleBlockClick(block: TimelineBlock): void | Promise<void>;
  handleAddBlock(start: Date, end: Date): void;
  handleBlockMove(taskId: string, start: Date, end: Date): void | Promise<void>;
  handleDataSync(): void | Promise<void>;
  handleBeforeComplete(): void | Promise<void>;
  handleFocusComplete(): void | Promise<void>;
  handleEarlyStop(outcome: EarlyStopOutcome): void | Promise<void>;
  handleFocusPauseResume(): void | Promise<void>;
  handleRecoverySessionEnd(event: CustomEvent<{ durationMinutes: number }>): void | Promise<void>;
  handleRemotePauseResume(): void | Promise<void>;
  handleRemoteEnd(): void | Promise<void>;
  advanceToNextSubtask(): void | Promise<void>;
  triggerCapture(): void;
  setShowThoughtTrapPrompt(show: boolean): void;
  setShowDataExportDialog(show: boolean): void;
  setShowBlockTypeManager(show: boolean): void;
  checkEncryption(): Promise<boolean>;
  setAppReady(ready: boolean): void;
  selectedTask: Readable<TaskRecord | null>;
  selectedTaskBlockColor: Readable<string | null>;
  selectedTaskBlockMultiplier: Readable<number>;
  activeSubtaskId: Readable<string | null>;
  activeSubtaskTitle: Readable<string | null>;
  activeSubtaskColorFromTag: Readable<string | null>;
  subtaskSessionMode: Readable<boolean>;
  subtaskQueue: Readable<TaskRecord[]>;
  currentSubtaskIndex: Readable<number>;
  bannerTimerCopy: Readable<BannerTimerCopy>;
  completionInProgress: Readable<boolean>;
  displayBlocks: Readable<DisplayBlock[]>;
  /** The running session's span, here or mirrored: what every view draws of its task. */
  runningSpan: Readable<RunningSpan | null>;
  cascadeOffer: Readable<{ delayMs: number } | null>;
  acceptCascadeOffer(): void | Promise<void>;
  dismissCascadeOffer(): void;
  /** The layout's minute clock. */
  currentTime: Readable<Date>;
}

const APP_CONTEXT = Symbol('app-context');

export function setAppContext(context: AppContext): AppContext {
  return setContext(APP_CONTEXT, context);
}

export function getAppContext(): AppContext {
  const context = getContext<AppContext | undefined>(APP_CONTEXT);
  if (!context) throw new Error('AppContext missing. Ensure +layout sets it.');
  return context;
}
