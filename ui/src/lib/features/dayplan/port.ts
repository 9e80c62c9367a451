// What the day plan plugs into the frame: the timeline's move and inbox drop, and, in the main
// window only, the automatic promotion of due inbox tasks and the rescheduling of missed ones.
import { derived, readable, type Readable } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import type { FeaturePort, FramePorts, FrameState } from '$lib/frame/ports';
import { notifications } from '$lib/frame/toasts/store';
import { boundPorts } from '$lib/frame/bound';
import { flowFor } from '$lib/features/focus/port';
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

/** The day plan over the ports the frame runs with; `ports()` is read when a store is subscribed. */
export function dayPlanOver(frame: FrameState, ports: () => FramePorts): DayPlan {
  const via = <T>(pick: (p: FramePorts) => Readable<T>): Readable<T> => ({
    subscribe: (run, invalidate) => pick(ports()).subscribe(run, invalidate),
  });
  // The focus flow is built before the task handlers; read it when the rule subscribes.
  const completing: Readable<boolean> = {
    subscribe: (run) => (flowFor(frame)?.completionInProgress ?? readable(false)).subscribe(run),
  };
  const focus = derived(
    [timerStore, via((p) => p.remoteSession), completing, frame.selectedTask],
    ([timer, remote, ending, selected]) =>
      planFocusOf(timer, remote?.taskId ?? null, ending, selected?.id ?? null),
  );
  return createDayPlan({
    frame,
    tasks: via((p) => p.taskStore),
    todayTasks: via((p) => p.todayTasks),
    inboxTasks: via((p) => p.taskStore.inboxTasks),
    updateTask: (id, changes) => ports().taskStore.update(id, changes),
    settings: settingsStore,
    focus,
    warningToast: (message) => void notifications.warning(message),
    runsRules: windowRole() === 'main',
  });
}

export const dayPlanPort: FeaturePort = {
  hostedHandlers: [
    (frame) => {
      const plan = dayPlanOver(frame, boundPorts);
      return { context: plan.context, destroy: plan.destroy };
    },
  ],
};
