// The task dialogs' part of the frame: the operations that open the edit, create, schedule and
// quick-capture dialogs, and what closing them changes in the running session, the plan and the
// progress.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import { perFrame, type FeaturePort, type FrameState, type HandlerSet } from '$lib/frame/ports';
import type { TaskRecord, UpdateTaskRequest } from '$lib/features/tasks/commands';
import { flowFor } from '$lib/features/focus/port';
import { progressionStore } from '$lib/features/progression/store';
import { startOf, taskStore } from '$lib/features/tasks/store';
import { timerStore, type TimerStoreState } from '$lib/features/focus/store';
import HostedBlockTypeManager from './HostedBlockTypeManager.svelte';
import HostedQuickCapture from './HostedQuickCapture.svelte';
import TaskDialogs from './TaskDialogs.svelte';
import TaskEditDialog from './TaskEditDialog.svelte';

export interface DialogState {
  /** The task the edit dialog shows, with the record it was opened with. */
  editing: Writable<TaskRecord | null>;
  scheduling: Writable<TaskRecord | null>;
  /** Whether the quick capture is open; a capture opens it while no session runs. */
  capturing: Writable<boolean>;
  /** Whether the block type manager is open; the edit and create dialogs open it. */
  managingBlockTypes: Writable<boolean>;
}

export interface CloseDeps {
  tasks: Readable<TaskRecord[]> & {
    load(): Promise<void>;
    update(id: string, changes: UpdateTaskRequest): Promise<unknown>;
  };
  timer: Readable<Pick<TimerStoreState, 'targetDurationSeconds'>> & {
    activeTaskId: Readable<string | null>;
    hasActiveSession: Readable<boolean>;
    setTargetDuration(minutes: number): Promise<void>;
  };
  cascade(excludeTaskId: string, afterMs: number, delayMs: number): Promise<void>;
  trackTaskScheduled(): void;
  now(): number;
}

const MINUTE_MS = 60_000;

/** The dialogs' state of one frame, shared by its handlers and the dialogs it hosts. */
export const dialogStateFor = perFrame<DialogState>(() => ({
  editing: writable(null),
  scheduling: writable(null),
  capturing: writable(false),
  managingBlockTypes: writable(false),
}));

function windowCloseDeps(frame: FrameState): CloseDeps {
  return {
    tasks: taskStore,
    timer: timerStore,
    cascade: (id, after, delay) => flowFor(frame)?.cascade(id, after, delay) ?? Promise.resolve(),
    trackTaskScheduled: () => progressionStore.trackTaskScheduled(),
    now: () => Date.now(),
  };
}

/** After the edit dialog closed: the running session, the plan and the progress follow the edit. */
export async function afterEdit(frame: FrameState, before: TaskRecord, deps: CloseDeps): Promise<void> {
  const after = get(deps.tasks).find((t) => t.id === before.id) ?? before;
  const estimate = after.estimatedMinutes;
  if (get(deps.timer.activeTaskId) === after.id && typeof estimate === 'number' && estimate > 0) {
    const oldTarget = Math.round(get(deps.timer).targetDurationSeconds / 60);
    if (estimate !== oldTarget) {
      await deps.timer.setTargetDuration(estimate);
      const start = startOf(after);
      if (start && estimate > oldTarget) {
        await deps.cascade(after.id, start.getTime() + oldTarget * MINUTE_MS, (estimate - oldTarget) * MINUTE_MS);
      }
    }
  }
  if (before.status === 'inbox' && after.status === 'scheduled' && startOf(after)) deps.trackTaskScheduled();
  frame.lastLocalTaskUpdateAt.set(deps.now());
  if (get(deps.timer.hasActiveSession)) await deps.tasks.load();
}

/** The schedule dialog's choice saved: start, duration and status, then the progress hears of it. */
export async function scheduleTask(
  task: TaskRecord,
  scheduledStart: string,
  durationMinutes: number,
  deps: Pick<CloseDeps, 'tasks' | 'trackTaskScheduled'>,
): Promise<void> {
  const updated = await deps.tasks.update(task.id, { scheduledStart, estimatedMinutes: durationMinutes, status: 'scheduled' });
  // A change the store could not make schedules nothing.
  if (updated) deps.trackTaskScheduled();
}

export function taskDialogHandlers(frame: FrameState): HandlerSet {
  const { editing, scheduling, capturing, managingBlockTypes } = dialogStateFor(frame);
  return {
    context: {
      handleTaskEdit: (task) => editing.set(task),
      handleAddBlock: (start, end) => frame.createRange.set({ start, end }),
      handleCreateTaskForDate: (date) => frame.createDate.set(date),
      handleTaskSchedule: (task) => scheduling.set(task),
      setShowBlockTypeManager: (show) => managingBlockTypes.set(show),
    },
    dialogOpen: derived(
      [editing, scheduling, managingBlockTypes],
      ([e, s, managing]) => e !== null || s !== null || managing,
    ),
    capture: (inSession) => {
      if (!inSession) capturing.set(true);
    },
  };
}

export const taskDialogsPort: FeaturePort = {
  hostedHandlers: [taskDialogHandlers],
  hostedDialogs: [HostedQuickCapture],
  hostedDialogsOnTop: [HostedBlockTypeManager],
  components: {
    TaskDialog: TaskEditDialog,
    TaskDialogs,
  },
};

export { windowCloseDeps };
