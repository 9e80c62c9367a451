// What the root layout offers to the pages before any feature's handler set adds its own:
// operations the frame owns, and inert defaults for those a feature will provide.
import { derived, readable } from 'svelte/store';
import type { AppContext } from '$lib/context/app-context';
import type { RootRuntime } from './runtime';

export interface FrameOperations {
  checkEncryption(): Promise<boolean>;
}

export function contextDefaults(rt: RootRuntime, operations: FrameOperations): AppContext {
  const { state, sync } = rt;
  const { subtaskMode } = state;
  const none = readable(null);
  return {
    handleTaskEdit: () => {},
    handleTaskStartFocus: () => {},
    handleTaskSchedule: () => {},
    handleDropToInbox: () => {},
    handleDropToToday: () => {},
    handleCreateTaskForDate: () => {},
    handleBlockClick: () => {},
    handleAddBlock: () => {},
    handleBlockMove: () => {},
    handleDataSync: async () => {
      await sync.sync({ userAsked: true });
    },
    handleBeforeComplete: () => {},
    handleFocusComplete: () => {},
    handleEarlyStop: () => {},
    handleFocusPauseResume: () => {},
    handleRecoverySessionEnd: () => {},
    handleRemotePauseResume: () => {},
    handleRemoteEnd: () => {},
    advanceToNextSubtask: () => {},
    triggerCapture: rt.triggerCapture,
    setShowThoughtTrapPrompt: () => {},
    setShowDataExportDialog: () => {},
    setShowBlockTypeManager: () => {},
    checkEncryption: operations.checkEncryption,
    setAppReady: (ready) => state.appReady.set(ready),
    selectedTask: state.selectedTask,
    selectedTaskBlockColor: none,
    selectedTaskBlockMultiplier: readable(1),
    activeSubtaskId: derived(subtaskMode, (m) => m.activeSubtaskId),
    activeSubtaskTitle: derived(subtaskMode, (m) => m.activeSubtaskTitle),
    activeSubtaskColorFromTag: none,
    subtaskSessionMode: derived(subtaskMode, (m) => m.active),
    subtaskQueue: derived(subtaskMode, (m) => m.queue),
    currentSubtaskIndex: derived(subtaskMode, (m) => m.index),
    bannerTimerCopy: readable({ banner: '' }),
    completionInProgress: readable(false),
    displayBlocks: readable([]),
    runningSpan: readable(null),
    cascadeOffer: none,
    acceptCascadeOffer: () => {},
    dismissCascadeOffer: () => {},
    currentTime: state.now,
  };
}
