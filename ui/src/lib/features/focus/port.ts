// What the focus sessions plug into the frame: the window's timer store and the focus flows over
// the frame's state.
import { get } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import { notifications } from '$lib/frame/toasts/store';
import { windowRole } from '$lib/ipc/bridge';
import type { FeaturePort, FramePorts, FrameState } from '$lib/frame/ports';
import { blockTypes } from '$lib/features/tasks/block-types';
import { materializeOccurrence } from '$lib/features/tasks/occurrence-task';
import { timerStore } from '$lib/features/focus/store';
import { createFocusFlow, type FocusFlow } from './flow';
import { boundPorts } from '$lib/frame/bound';
import AutoEndedNoteBanner from './AutoEndedNoteBanner.svelte';
import FocusTimerDialogs from './FocusTimerDialogs.svelte';
import IdleTimeoutRow from './IdleTimeoutRow.svelte';
import MaxDurationCapRow from './MaxDurationCapRow.svelte';
import ParkingLotPanel from './ParkingLotPanel.svelte';

export { bindFramePorts } from '$lib/frame/bound';

/** The flows over the ports the frame runs with; `ports()` is read at each call. */
export function focusFlowOver(frame: FrameState, ports: () => FramePorts): FocusFlow {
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
    // The frame hosts the prompt; it shows once the journal plugs its dialog in.
    openThoughtTrap: (sessionId) => {
      frame.thoughtTrapSessionId?.set(sessionId);
      frame.thoughtTrap?.set(true);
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

export const focusPort: FeaturePort = {
  timerStore,
  focusHandlers: (frame) => {
    const flow = focusFlowOver(frame, boundPorts);
    flows.set(frame, flow);
    return flow;
  },
  hostedDialogs: [FocusTimerDialogs],
  components: {
    ParkingLotCapture: ParkingLotPanel,
    AutoEndedNoteCard: AutoEndedNoteBanner,
  },
  settingsBlocks: [
    { place: 'idle-timeout', component: IdleTimeoutRow },
    { place: 'max-duration-cap', component: MaxDurationCapRow },
  ],
};
