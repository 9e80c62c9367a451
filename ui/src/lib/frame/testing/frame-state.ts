import { writable, type Writable } from 'svelte/store';
import type { FrameState } from '$lib/frame/ports';
import { noSubtaskMode } from '$lib/frame/runtime';

/** The frame's state with the members a test drives writable. */
export type TestFrameState = FrameState & {
  now: Writable<Date>;
  sessionStateLoaded: Writable<boolean>;
  autoStartEnabled: Writable<boolean>;
};

/** A ready frame's state with fresh stores; `fields` replaces the given members. */
export function testFrameState(fields: Partial<TestFrameState> = {}): TestFrameState {
  return {
    appReady: writable(true),
    autoStartEnabled: writable(false),
    sessionStateLoaded: writable(true),
    syncCompletionRunning: writable(false),
    sessionTransferredAway: writable(false),
    recentOwnTakeover: writable(false),
    catchingUpOverlayVisible: writable(false),
    lastLocalTaskUpdateAt: writable(0),
    selectedTask: writable(null),
    subtaskMode: writable(noSubtaskMode()),
    subtasksByParent: writable(new Map()),
    createRange: writable(null),
    createDate: writable(null),
    handMoved: writable(new Set<string>()),
    now: writable(new Date()),
    transferBannerVisible: writable(false),
    transferredToDevice: writable(''),
    ...fields,
  };
}
