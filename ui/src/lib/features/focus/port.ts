// What the focus sessions plug into the frame: the window's running session and the focus flows
// over the frame's state.
import { get, writable } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import { notifications } from '$lib/frame/toasts/store';
import { windowRole } from '$lib/ipc/bridge';
import { perFrame, type FeaturePort, type FrameState, type HandlerSet } from '$lib/frame/ports';
import { blockTypes } from '$lib/features/tasks/block-types';
import { materializeOccurrence } from '$lib/features/tasks/occurrence-task';
import { timerStore } from '$lib/features/focus/store';
import type { AutoPauseReason } from './commands';
import { thoughtTrapFor } from '$lib/features/thoughts/prompt';
import { celebration } from '$lib/features/celebration/store';
import { taskStore } from '$lib/features/tasks/store';
import { focusEvents } from './events';
import { frameSession } from './frame-session';
import { createFocusFlow, type FocusFlow, type FocusFlowDeps } from './flow';
import { focusLinks } from './links';
import { remoteSessionStore } from './remote-session';
import { externalEvents } from '$lib/features/calendar/store';
import { progressionStore } from '$lib/features/progression/store';
import { num } from '$lib/features/progression/record';
import { occurrenceStore, recurringTaskStore } from '$lib/features/recurring/store';
import { statsStore } from '$lib/features/stats/store';
import { syncStore } from '$lib/features/sync/store';
import AutoEndedNoteBanner from './AutoEndedNoteBanner.svelte';
import FocusTimerDialogs from './FocusTimerDialogs.svelte';
import IdleTimeoutRow from './IdleTimeoutRow.svelte';
import MaxDurationCapRow from './MaxDurationCapRow.svelte';
import HostedParkingLot from './HostedParkingLot.svelte';

/**
 * The flows over the window's stores; `overrides` takes the place of any of them (a test's fake
 * progression, say).
 */
export function focusFlowOver(frame: FrameState, overrides: Partial<FocusFlowDeps> = {}): FocusFlow {
  return createFocusFlow({
    frame,
    timer: timerStore,
    updateTask: (id, changes) => taskStore.update(id, changes),
    todayTasks: taskStore.scheduledTasks,
    externalEvents,
    settings: settingsStore,
    remoteSession: remoteSessionStore,
    claimRemote: focusLinks.claimRemote,
    claimInProgress: focusLinks.claimInProgress,
    sync: () => syncStore.sync(),
    refreshStats: () => statsStore.refresh(),
    currentStreak: () => get(statsStore).currentStreakDays,
    trackSessionComplete: (minutes, streak, multiplier) =>
      Promise.resolve(progressionStore.trackSessionComplete(minutes, streak, multiplier)),
    trackTaskComplete: (streak, taskId, category) =>
      Promise.resolve(progressionStore.trackTaskComplete(streak, taskId, category)),
    trackBadgeSession: focusLinks.trackBadgeSession,
    // The session's experience is announced with its toast.
    celebrate: (kind, xp) => celebration.celebrate(kind, num(xp)),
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
        occurrences: occurrenceStore,
        recurring: recurringTaskStore,
        createTask: (request) => taskStore.create(request),
        updateTask: (id, changes) => taskStore.update(id, changes),
        completeOccurrence: (id, award) => occurrenceStore.complete(id, award),
      }),
    // The journal hosts the prompt; it shows once the journal is plugged in.
    holdThoughtTrapSession: (sessionId) => thoughtTrapFor(frame).sessionId.set(sessionId),
    // The prompt waits for the session's celebrations: a dialog over falling confetti and
    // level-up toasts asks for attention twice at once.
    openThoughtTrap: (sessionId) => {
      const prompt = thoughtTrapFor(frame);
      prompt.sessionId.set(sessionId);
      void celebration.whenIdle().then(() => prompt.open.set(true));
    },
    infoToast: (message) => void notifications.info(message),
    runsFlows: windowRole() === 'main',
    ...overrides,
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
export function focusFlowHandlers(frame: FrameState, overrides: Partial<FocusFlowDeps> = {}): FocusFlow {
  const flow = focusFlowOver(frame, overrides);
  flows.set(frame, flow);
  return flow;
}

export const focusPort: FeaturePort = {
  focusSession: frameSession(timerStore, remoteSessionStore),
  hostedDialogs: [HostedParkingLot, FocusTimerDialogs],
  hostedHandlers: [(frame) => focusFlowHandlers(frame), parkingLotHandlers],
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
