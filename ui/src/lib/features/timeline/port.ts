// What the timeline plugs into the frame: the day's display blocks, rebuilt whenever a store they
// come from changes and at least with the frame's minute clock, and the fill of the subtask the
// running session works on.
import { derived, readable, type Readable } from 'svelte/store';
import type { RunningSpan } from '$lib/context/app-context';
import type { FeaturePort, FrameState, HandlerSet, SubtaskMode } from '$lib/frame/ports';
import type { PauseShare } from '$lib/features/focus/flow';
import { flowFor } from '$lib/features/focus/port';
import type { CalendarSource, ExternalEvent } from '$lib/features/calendar/commands';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { blockTypes } from '$lib/features/tasks/block-types';
import { taskStore } from '$lib/features/tasks/store';
import { occurrenceStore, recurringTaskStore } from '$lib/features/recurring/store';
import { calendarSources, externalEvents } from '$lib/features/calendar/store';
import { timerStore } from '$lib/features/focus/store';
import {
  activeSubtaskColor,
  buildBlocks,
  liveShift,
  type BlockTypeLike,
  type DisplayBlock,
  type FocusView,
  type RunningSession,
} from './blocks';

/** What the builder reads of the focus session. */
export interface TimerView {
  session: { taskId?: string | null; startedAt: string; elapsedOffsetSeconds?: number | null } | null;
  isRemote: boolean;
  remoteTaskId: string | null;
  remoteStartedAt?: string | null;
  remoteElapsedOffsetSeconds?: number;
  elapsedSeconds: number;
  targetDurationSeconds?: number;
}

/** The session running here or on another device, the same record on either. */
function runningSession(timer: TimerView): RunningSession | null {
  const targetSeconds = timer.targetDurationSeconds ?? 0;
  if (timer.isRemote) {
    if (!timer.remoteTaskId || !timer.remoteStartedAt) return null;
    return {
      taskId: timer.remoteTaskId,
      startedAt: timer.remoteStartedAt,
      targetSeconds,
      offsetSeconds: timer.remoteElapsedOffsetSeconds ?? 0,
    };
  }
  const local = timer.session;
  if (!local?.taskId) return null;
  return {
    taskId: local.taskId,
    startedAt: local.startedAt,
    targetSeconds,
    offsetSeconds: local.elapsedOffsetSeconds ?? 0,
  };
}

/** The span the timeline draws the session's bar over; none without a start or a target. */
function spanOf(running: RunningSession | null): RunningSpan | null {
  if (!running) return null;
  const began = Date.parse(running.startedAt);
  if (!Number.isFinite(began) || !(running.targetSeconds > 0)) return null;
  const start = began - Math.max(0, running.offsetSeconds) * 1000;
  return {
    taskId: running.taskId,
    start: new Date(start).toISOString(),
    end: new Date(start + running.targetSeconds * 1000).toISOString(),
  };
}

export interface TimelineSources {
  todayTasks: Readable<TaskRecord[]>;
  tasks: Readable<TaskRecord[]>;
  /** Any change of the block types rebuilds the blocks; `typeOf` reads the current ones. */
  blockTypes: Readable<unknown>;
  typeOf(tags: readonly string[] | null | undefined): BlockTypeLike | undefined;
  occurrences: Readable<TaskOccurrence[]>;
  recurring: Readable<RecurringTask[]>;
  calendarSources: Readable<CalendarSource[]>;
  externalEvents: Readable<ExternalEvent[]>;
  timer: Readable<TimerView>;
  pauseShares: Readable<ReadonlyMap<string, PauseShare>>;
}

export interface TimelineContext {
  displayBlocks: Readable<DisplayBlock[]>;
  runningSpan: Readable<RunningSpan | null>;
  activeSubtaskColorFromTag: Readable<string | null>;
}

function focusView(timer: TimerView, mode: SubtaskMode): FocusView {
  const local = timer.session && !timer.isRemote ? timer.session : null;
  return {
    localTaskId: local?.taskId ?? null,
    remoteTaskId: timer.isRemote ? timer.remoteTaskId : null,
    local: local
      ? {
          startedAt: local.startedAt,
          targetSeconds: timer.targetDurationSeconds ?? 0,
          elapsedSeconds: timer.elapsedSeconds,
        }
      : null,
    subtasks: {
      active: mode.active,
      activeSubtaskId: mode.activeSubtaskId,
      subtaskStartSeconds: mode.subtaskStartSeconds,
    },
    running: runningSession(timer),
  };
}

export function timelineContext(frame: FrameState, sources: TimelineSources): TimelineContext {
  const displayBlocks = derived(
    [
      sources.todayTasks,
      sources.tasks,
      sources.blockTypes,
      sources.pauseShares,
      frame.subtasksByParent,
      sources.occurrences,
      sources.recurring,
      sources.externalEvents,
      sources.calendarSources,
      sources.timer,
      frame.subtaskMode,
      frame.handMoved,
      frame.now,
    ],
    ([todayTasks, tasks, , pauseShares, subtasksByParent, occurrences, recurring, events, calendars, timer, mode, moved, now]) => {
      const focus = focusView(timer, mode);
      const at = now.getTime();
      const blocks = buildBlocks({
        todayTasks,
        tasks,
        typeOf: sources.typeOf,
        pauseShares,
        subtasksByParent,
        focus,
        occurrences,
        recurring,
        events,
        sources: calendars,
        now: at,
      });
      return liveShift(blocks, focus, moved, at);
    },
  );
  const activeSubtaskColorFromTag = derived(
    [frame.subtaskMode, sources.tasks, frame.subtasksByParent],
    ([mode, tasks, groups]) => activeSubtaskColor(mode, tasks, groups),
  );
  const runningSpan = derived(sources.timer, (timer) => spanOf(runningSession(timer)));
  return { displayBlocks, runningSpan, activeSubtaskColorFromTag };
}

/** The focus flow's recorded pause shares for this frame, found when first read. */
function pauseSharesOf(frame: FrameState): Readable<ReadonlyMap<string, PauseShare>> {
  return readable<ReadonlyMap<string, PauseShare>>(new Map(), (set) => flowFor(frame)?.pauseShares.subscribe(set));
}

/** The window's stores. */
function windowSources(frame: FrameState): TimelineSources {
  return {
    todayTasks: taskStore.scheduledTasks,
    tasks: taskStore,
    blockTypes,
    typeOf: (tags) => blockTypes.getFromTags(tags),
    occurrences: occurrenceStore,
    recurring: recurringTaskStore,
    calendarSources,
    externalEvents,
    timer: timerStore,
    pauseShares: pauseSharesOf(frame),
  };
}

export function timelineHandlers(frame: FrameState): HandlerSet {
  return { context: { ...timelineContext(frame, windowSources(frame)) } };
}

export const timelinePort: FeaturePort = {
  hostedHandlers: [(frame) => timelineHandlers(frame)],
};
