// The focus session's reactions to the back end's events: the popup's Done, the tray's and the
// shortcuts' full screen and pause, and the session's own changes made elsewhere.
import { get, type Readable } from 'svelte/store';
import type { EventHandler, FrameState } from '$lib/frame/ports';
import { noSubtaskMode } from '$lib/frame/runtime';
import type { TaskRecord } from '$lib/features/tasks/commands';

/** What the handlers run of the frame's focus flow. */
export interface FlowControls {
  handleBeforeComplete(): void | Promise<void>;
  handleFocusComplete(): Promise<void>;
  handleFocusPauseResume(): Promise<void>;
}

export interface FocusEventDeps {
  timer: {
    loadCurrentSession(force?: boolean): Promise<void>;
    handleAutoPause(reason: string): void | Promise<void>;
    isSessionActive: Readable<boolean>;
    activeTaskId: Readable<string | null>;
  };
  tasks: Readable<TaskRecord[]> & { load(): Promise<void> };
  /** The frame's focus flow; none before the frame has built it. */
  flow(frame: FrameState): FlowControls | undefined;
}

export function focusEvents({ timer, tasks, flow }: FocusEventDeps): EventHandler[] {
  return [
    {
      event: 'quick-access-complete',
      handle: async (_, { frame }) => {
        if (!get(timer.isSessionActive)) return;
        const id = get(timer.activeTaskId);
        if (id && id !== get(frame.selectedTask)?.id) {
          const found = get(tasks).find((task) => task.id === id);
          if (found) frame.selectedTask.set(found);
        }
        const focus = flow(frame);
        if (!focus) return;
        void focus.handleBeforeComplete();
        await focus.handleFocusComplete();
      },
    },
    {
      event: 'toggle-focus-mode',
      handle: (_, { target }) => target.dispatchEvent(new CustomEvent('lw-toggle-focus-fullscreen')),
    },
    {
      event: 'toggle-pause',
      handle: async (_, { frame }) => {
        if (get(timer.isSessionActive)) await flow(frame)?.handleFocusPauseResume();
      },
    },
    {
      event: 'timer-session-ended',
      handle: async (_, { frame }) => {
        const task = get(frame.selectedTask);
        console.log('[SessionEnded] Event received, selectedTask:', task?.id, task?.title);
        await timer.loadCurrentSession();
        frame.subtaskMode.set(noSubtaskMode());
        if (!get(timer.isSessionActive)) {
          console.log('[SessionEnded] No active session, clearing selectedTask');
          frame.selectedTask.set(null);
        }
      },
    },
    { event: 'timer-session-paused', handle: () => timer.loadCurrentSession() },
    { event: 'timer-session-resumed', handle: () => timer.loadCurrentSession() },
    {
      event: 'timer-session-started',
      handle: async () => {
        await timer.loadCurrentSession();
        // The start marked its task in progress and may have moved it to now, behind the task
        // list's back: without a fresh read the task stays out of today's list here.
        await tasks.load();
      },
    },
    {
      event: 'timer-auto-paused',
      handle: (payload) => timer.handleAutoPause(String((payload as { reason?: unknown } | null)?.reason ?? '')),
    },
  ];
}
