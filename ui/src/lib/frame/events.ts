// The root layout's reactions: to the back end's events, to a finished sync, to the window's own
// events, and to the running session's task.
import { derived, get } from 'svelte/store';
import type { UnlistenFn } from '$lib/ipc/events';
import type { EventHandler, SyncOutcome, SyncReload, SyncResult } from './ports';
import type { RootRuntime } from './runtime';

const SYNC_EDIT_GUARD_MS = 10_000;
const FALLBACK_MUTE_MS = 30_000;

// Inputs that take no typed text; every other input is a text field, where keys are the text's.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file', 'image']);

/** Whether keys typed in `element` belong to its text: a text input, a textarea, editable content. */
export function isTextField(element: HTMLElement | null): boolean {
  if (!element) return false;
  if (element.tagName === 'INPUT') return !NON_TEXT_INPUTS.has((element as HTMLInputElement).type);
  if (element.tagName === 'TEXTAREA') return true;
  const editable = element.getAttribute?.('contenteditable');
  return element.isContentEditable || (editable != null && editable !== 'false');
}

/**
 * The back-end events the main window listens to, in the order it registers them; the features
 * handle all but the frame's own (a capture asked for, a notification the desktop could not show).
 * Each is listened to whether or not a feature plugged in handles it; an event handled but missing
 * here comes after these.
 */
export const EVENT_ORDER = [
  'show-quick-capture',
  'quick-access-complete',
  'toggle-focus-mode',
  'toggle-pause',
  'show-thought-trap',
  'session-transferred',
  'timer-session-ended',
  'timer-session-paused',
  'timer-session-resumed',
  'timer-session-started',
  'timer-auto-paused',
  'tasks-changed',
  'notification-fallback',
] as const;

export type RootEvent = (typeof EVENT_ORDER)[number];

/** The events in the order they are registered, each with its handlers in the order given. */
export function eventTable(handlers: readonly EventHandler[]): Map<string, EventHandler[]> {
  const table = new Map<string, EventHandler[]>();
  for (const event of EVENT_ORDER) table.set(event, handlers.filter((handler) => handler.event === event));
  for (const handler of handlers) {
    if (!table.has(handler.event)) table.set(handler.event, handlers.filter((h) => h.event === handler.event));
  }
  return table;
}

/**
 * The frame's own reload after a sync that pulled changes, the settings it holds (unless a write
 * of them runs). The features' stores come after it, from the ports' `syncReloads`.
 */
function frameSyncReloads(rt: RootRuntime): SyncReload[] {
  const { settings } = rt;
  return [
    () => {
      if (!get(settings.isSavingSettings)) void settings.load().then(rt.settingsLoaded);
    },
  ];
}

export function createEvents(rt: RootRuntime) {
  const { ports, state, timer, tasks, sync, clock, target } = rt;
  const { selectedTask, subtaskMode, lastLocalTaskUpdateAt, autoEndedNote } = state;
  const ownReloads = frameSyncReloads(rt);
  let fallbackToastsMutedUntil = 0;
  let eventUnlisteners: UnlistenFn[] = [];

  const own: EventHandler[] = [
    { event: 'show-quick-capture', handle: () => rt.triggerCapture() },
    {
      event: 'notification-fallback',
      handle: (payload) => {
        if (clock().getTime() < fallbackToastsMutedUntil) return;
        const { title, body } = (payload ?? {}) as { title?: unknown; body?: unknown };
        rt.notifications.warning(`${title ?? ''}: ${body ?? ''}`);
      },
    },
  ];
  const table = eventTable([...own, ...ports.eventHandlers]);

  function removeListeners(): void {
    const removing = eventUnlisteners;
    eventUnlisteners = [];
    for (const unlisten of removing) {
      try {
        void Promise.resolve(unlisten()).catch(() => {});
      } catch {
        // A listener that cannot be removed is dropped all the same.
      }
    }
  }

  /** Registers every back-end event in order; stops when `current` turns false meanwhile. */
  async function listenAll(current: () => boolean): Promise<void> {
    try {
      for (const [event, handlers] of table) {
        const unlisten = await rt.deps.listen(event, (record) => {
          for (const handler of handlers) runHandler(event, handler, record.payload);
        });
        if (!current()) {
          void unlisten().catch(() => {});
          return;
        }
        eventUnlisteners.push(unlisten);
      }
    } catch (e) {
      console.warn('[Init] Failed to register event listeners:', e);
    }
  }

  function runHandler(event: string, handler: EventHandler, payload: unknown): void {
    void Promise.resolve()
      .then(() => handler.handle(payload, rt.scope))
      .catch(rt.logError(`[Init] Handler for ${event} failed:`));
  }

  async function handleSyncComplete(result: SyncResult): Promise<void> {
    console.log('[SyncComplete] Callback fired:', {
      pulled: result.pulled,
      tasks_pulled: result.tasks_pulled,
    });
    if (get(state.corrallingOverlayVisible)) {
      state.corrallingOverlayVisible.set(false);
      fallbackToastsMutedUntil = clock().getTime() + FALLBACK_MUTE_MS;
    }
    state.syncCompletionRunning.set(true);
    try {
      const lastEdit = get(lastLocalTaskUpdateAt);
      const now = clock();
      const recentLocalEdit = now.getTime() - lastEdit < SYNC_EDIT_GUARD_MS;
      console.log(
        '[SyncComplete] recentLocalEdit:',
        recentLocalEdit,
        'lastLocalTaskUpdateAt:',
        lastEdit,
      );
      const outcome: SyncOutcome = { result, recentLocalEdit, now };
      for (const reload of [...ownReloads, ...ports.syncReloads]) reload(outcome);
      await timer.loadCurrentSession(true);
      target.dispatchEvent(new CustomEvent('medication-data-changed'));

      await timer.settleWithOtherDevice();

      if (get(autoEndedNote) === null) {
        timer.readAutoEndedNote().then(
          (note) => {
            if (get(autoEndedNote) === null) autoEndedNote.set(note ?? null);
          },
          () => {},
        );
      }
    } catch (e) {
      console.error('[SyncComplete] Refresh failed:', e);
    } finally {
      state.syncCompletionRunning.set(false);
      if (!get(state.autoStartEnabled)) {
        state.autoStartEnabled.set(true);
        console.log('[SyncComplete] First sync complete, auto-start enabled');
      }
    }
  }

  function handleAuthInvalidated(): void {
    console.warn('[Auth] Token revoked, showing sign-in screen');
    state.appReady.set(false);
    sync.stopPeriodicSync();
  }

  function handleKeydown(event: KeyboardEvent): void {
    if (!(event.ctrlKey || event.metaKey) || event.key !== ',') return;
    if (isTextField(event.target as HTMLElement | null)) return;
    event.preventDefault();
    void rt.deps.navigate('/settings');
  }

  // The running session's task becomes the selected one, with its open subtasks queued.
  function adoptSessionTask(): void {
    const current = get(timer);
    const list = get(tasks);
    if (current.session?.taskId && !get(selectedTask)) {
      const found = list.find((task) => task.id === current.session?.taskId);
      if (found) {
        selectedTask.set(found);
        const open = (get(state.subtasksByParent).get(found.id) ?? []).filter(
          (t) => t.status !== 'done',
        );
        if (!get(subtaskMode).active && open.length > 0) {
          subtaskMode.set({
            active: true,
            queue: open,
            index: 0,
            startOffsetSeconds: current.elapsedSeconds,
            subtaskStartSeconds: current.elapsedSeconds,
            timeUp: false,
            activeSubtaskId: open[0].id,
            activeSubtaskTitle: open[0].title ?? null,
          });
        }
      }
    } else if (current.isRemote && current.remoteTaskId && !get(selectedTask)) {
      const found = list.find((task) => task.id === current.remoteTaskId);
      if (found) selectedTask.set(found);
    }
  }

  /** The main window's own listeners: sign-in loss, Ctrl+",", and the session's task. */
  function attachToWindow(): void {
    const onAuthInvalidated = () => handleAuthInvalidated();
    target.addEventListener('auth-invalidated', onAuthInvalidated);
    // Captured, so a control that keeps its keys to itself does not swallow the app's binding.
    target.addEventListener('keydown', handleKeydown, true);
    rt.cleanups.push(() => {
      target.removeEventListener('auth-invalidated', onAuthInvalidated);
      target.removeEventListener('keydown', handleKeydown, true);
    });
    rt.cleanups.push(
      // A fresh array each time, so every change of the three reaches the subscriber.
      derived([timer, tasks, selectedTask], (values) => [...values]).subscribe(() =>
        adoptSessionTask(),
      ),
    );
  }

  return {
    listenAll,
    removeListeners,
    handleSyncComplete,
    attachToWindow,
    count: () => eventUnlisteners.length,
    /** Epoch milliseconds before which "notification-fallback" raises no toast. */
    fallbackToastsMutedUntil: () => fallbackToastsMutedUntil,
  };
}

export type RootEvents = ReturnType<typeof createEvents>;
