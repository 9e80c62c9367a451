// What the focus sessions plug into the frame: the window's timer store and the focus flows over
// the frame's state.
import { get, writable } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import { notifications } from '$lib/frame/toasts/store';
import { windowRole } from '$lib/ipc/bridge';
import { perFrame, type FeaturePort, type FramePorts, type FrameState, type HandlerSet } from '$lib/frame/ports';
import { blockTypes } from '$lib/features/tasks/block-types';
import { materializeOccurrence } from '$lib/features/tasks/occurrence-task';
import { timerStore } from '$lib/features/focus/store';
import type { AutoPauseReason } from './commands';
import { thoughtTrapFor } from '$lib/features/thoughts/prompt';
import { celebration } from '$lib/features/celebration/store';
import { taskStore } from '$lib/features/tasks/store';
import { focusEvents } from './events';
import { createFocusFlow, type FocusFlow } from './flow';
import { boundPorts } from '$lib/frame/bound';
import AutoEndedNoteBanner from './AutoEndedNoteBanner.svelte';
import FocusTimerDialogs from './FocusTimerDialogs.svelte';
import IdleTimeoutRow from './IdleTimeoutRow.svelte';
import MaxDurationCapRow from './MaxDurationCapRow.svelte';
import HostedParkingLot from './HostedParkingLot.svelte';

export { bindFramePorts } from '$lib/frame/bound';

/** The flows over the ports the frame runs with; `ports()` is read at each call. */
export function focusFlowOver(
  frame: FrameState,
  ports: () => FramePorts,
  celebrationsSettled: () => Promise<void> = () => celebration.whenIdle(),
): FocusFlow {
  return createFocusFlow({
    frame,
    timer: timerStore,
    updateTask: (id, changes) => ports().taskStore.update(id, changes),
    todayTasks: { subscribe: (run) => ports().todayTasks.subscribe(run) },
    externalEvents: { subscribe: (run) => ports().externalEvents.subscribe(run) },
    settings: settingsStore,
    remoteSession: { subscribe: (run) => ports().remoteSession.subscribe(run) },
    claimRemote: (taskId) => ports().remoteSession.claim(taskId),
    claimInProgress: () => ports().remoteSession.claimInProgress?.() ?? false,
    sync: () => ports().syncStore.sync(),
    refreshStats: () => ports().statsStore.refresh(),
    currentStreak: () => get(ports().statsStore).currentStreakDays,
    trackSessionComplete: (m, streak, k) => ports().progression.trackSessionComplete(m, streak, k),
    trackTaskComplete: (streak, id, c) => ports().progression.trackTaskComplete(streak, id, c),
    trackBadgeSession: (m, c) => ports().badges.trackSessionComplete(m, c),
    celebrate: (kind, result) => ports().celebrate(kind, result),
    blockMultiplier: (task) => (task ? blockTypes.getFromTags(task.tags).multiplier : 1),
    unplace: (taskId) =>
      frame.handMoved.update((ids) => {
        if (!ids.has(taskId)) return ids;
        const rest = new Set(ids);
        rest.delete(taskId);
        return rest;
      }),
    materializeOccurrence: (occurrenceId) =>
      materializeOccurrence(occurrenceId, {
        occurrences: { subscribe: (run) => ports().occurrenceStore.subscribe(run) },
        recurring: { subscribe: (run) => ports().recurringStore.subscribe(run) },
        createTask: (request) => ports().taskStore.create(request),
        updateTask: (id, changes) => ports().taskStore.update(id, changes),
        completeOccurrence: (id, award) => ports().occurrenceStore.complete(id, award),
      }),
    // The journal hosts the prompt; it shows once the journal is plugged in.
    holdThoughtTrapSession: (sessionId) => thoughtTrapFor(frame).sessionId.set(sessionId),
    // The prompt waits for the session's celebrations: a dialog over falling confetti and
    // level-up toasts asks for attention twice at once.
    openThoughtTrap: (sessionId) => {
      const prompt = thoughtTrapFor(frame);
      prompt.sessionId.set(sessionId);
      void celebrationsSettled().then(() => prompt.open.set(true));
    },
    infoToast: (message) => void notifications.info(message),
    runsFlows: windowRole() === 'main',
  });
}

// The dialogs the frame hosts find the flow of their frame here.
const flows = new WeakMap<FrameState, FocusFlow>();

/** The flow the frame's handlers were built with, if any. */
export function flowFor(frame: FrameState): FocusFlow | undefined {
  return flows.get(frame);
}

/** Whether the frame's parking lot is open; shared by its handlers and the dialog it hosts. */
export const parkingLotOpenFor = perFrame(() => writable(false));

/** A capture asked for while a session runs parks the thought instead of making a task. */
export function parkingLotHandlers(frame: FrameState): HandlerSet {
  const open = parkingLotOpenFor(frame);
  return {
    capture: (inSession) => {
      if (inSession) open.set(true);
    },
  };
}

/** The frame's focus flow over the window's stores, kept for the dialogs and handlers that run it. */
export function focusFlowHandlers(frame: FrameState): FocusFlow {
  const flow = focusFlowOver(frame, boundPorts);
  flows.set(frame, flow);
  return flow;
}

export const focusPort: FeaturePort = {
  timerStore,
  hostedDialogs: [HostedParkingLot, FocusTimerDialogs],
  hostedHandlers: [focusFlowHandlers, parkingLotHandlers],
  eventHandlers: focusEvents({
    timer: {
      loadCurrentSession: (force) => timerStore.loadCurrentSession(force),
      // The back end names the reason; the store reads the ones it knows.
      handleAutoPause: (reason) => timerStore.handleAutoPause(reason as AutoPauseReason),
      isSessionActive: timerStore.isSessionActive,
      activeTaskId: timerStore.activeTaskId,
    },
    tasks: taskStore,
    flow: flowFor,
  }),
  components: {
    AutoEndedNoteCard: AutoEndedNoteBanner,
  },
  settingsBlocks: [
    { place: 'idle-timeout', component: IdleTimeoutRow },
    { place: 'max-duration-cap', component: MaxDurationCapRow },
  ],
};
