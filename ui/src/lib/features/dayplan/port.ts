// What the day plan plugs into the frame: the timeline's move and inbox drop, and, in the main
// window only, the automatic promotion of due inbox tasks and the rescheduling of missed ones.
import { derived, readable, type Readable } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import type { FeaturePort, FrameState, HandlerSet } from '$lib/frame/ports';
import { notifications } from '$lib/frame/toasts/store';
import { flowFor } from '$lib/features/focus/port';
import { remoteSessionStore } from '$lib/features/focus/remote-session';
import { taskStore, type TaskStore } from '$lib/features/tasks/store';
import { windowRole } from '$lib/ipc/bridge';
import { timerStore, type TimerStoreState } from '$lib/features/focus/store';
import { createDayPlan, sessionEndMs, type DayPlan, type PlanFocus } from './rules';

/** What the missed-task rule reads of the sessions: the local one, the other device's, the ending one. */
export function planFocusOf(
  timer: TimerStoreState,
  remoteTaskId: string | null,
  completing: boolean,
  selectedTaskId: string | null,
): PlanFocus {
  const session = timer.session;
  return {
    localTaskId: session?.taskId ?? null,
    localEndMs: session ? sessionEndMs(session.startedAt, timer.targetDurationSeconds) : null,
    remoteTaskId: remoteTaskId ?? (timer.isRemote ? timer.remoteTaskId : null),
    completingTaskId: completing ? selectedTaskId : null,
  };
}

/** What the plan reads and changes of the task list. */
export type PlanTasks = Pick<TaskStore, 'subscribe' | 'scheduledTasks' | 'inboxTasks' | 'update'>;

/** The day plan over the window's stores, `tasks` in place of its task list when given. */
export function dayPlanOver(frame: FrameState, tasks: PlanTasks = taskStore): DayPlan {
  // The focus flow is built before the task handlers; read it when the rule subscribes.
  const completing: Readable<boolean> = {
    subscribe: (run) => (flowFor(frame)?.completionInProgress ?? readable(false)).subscribe(run),
  };
  const focus = derived(
    [timerStore, remoteSessionStore, completing, frame.selectedTask],
    ([timer, remote, ending, selected]) =>
      planFocusOf(timer, remote?.taskId ?? null, ending, selected?.id ?? null),
  );
  return createDayPlan({
    frame,
    tasks,
    todayTasks: tasks.scheduledTasks,
    inboxTasks: tasks.inboxTasks,
    updateTask: (id, changes) => tasks.update(id, changes),
    settings: settingsStore,
    focus,
    warningToast: (message) => void notifications.warning(message),
    runsRules: windowRole() === 'main',
  });
}

/** The plan's context members and its end, over the window's stores or the `tasks` given. */
export function dayPlanHandlers(frame: FrameState, tasks?: PlanTasks): HandlerSet {
  const plan = dayPlanOver(frame, tasks);
  return { context: plan.context, destroy: plan.destroy };
}

export const dayPlanPort: FeaturePort = {
  hostedHandlers: [(frame) => dayPlanHandlers(frame)],
};
