// The root layout's reactions: to the back end's events, to a finished sync, to the window's own
// events, and to the running session's task.
import { derived, get } from 'svelte/store';
import { clearLocalActiveSession, discardSession, getAutoEndedNote } from '$lib/frame/commands';
import type { UnlistenFn } from '$lib/ipc/events';
import { todayLocalDate } from '$lib/util/time';
import type { SyncOutcome, SyncReload, SyncResult } from './ports';
import { dayOffset, noSubtaskMode, type RootRuntime } from './runtime';

const TASKS_CHANGED_GUARD_MS = 5000;
const SYNC_EDIT_GUARD_MS = 10_000;
const FALLBACK_MUTE_MS = 30_000;
const BANNER_MS = 5000;

/** The back-end events the main window listens to, in the order it registers them. */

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

/**
 * The frame's own reloads after a sync that pulled changes, in the order they start. The stores
 * of later features come after these, from the ports' `syncReloads`.
 */
function frameSyncReloads(rt: RootRuntime): SyncReload[] {
  const { ports, settings, tasks } = rt;
  return [
    ({ result, recentLocalEdit, now }) => {
      if (!(result.tasks_pulled > 0 && !recentLocalEdit)) return;
      console.log('[SyncComplete] Reloading tasks...');
      void tasks.load().catch(() => {});
      void ports.occurrenceStore
        .load(todayLocalDate(now), todayLocalDate(dayOffset(now, 7)))
        .catch(() => {});
    },
    () => void ports.statsStore.load().catch(() => {}),
    () =>
      void ports.checkinStore
        .loadTodayStatus()
        .then(() => ports.checkinStore.dismissIfCompleted())
        .catch(() => {}),
    () => {
      if (!get(settings.isSavingSettings)) void settings.load().then(rt.applyBlockTypes);
    },
    () => void ports.progression.load().catch(() => {}),
  ];
}

export function createEvents(rt: RootRuntime) {
  const { ports, state, timer, tasks, sync, focus, clock, target, invoke } = rt;
  const { selectedTask, subtaskMode, lastLocalTaskUpdateAt, autoEndedNote } = state;
  const ownReloads = frameSyncReloads(rt);
  let fallbackToastsMutedUntil = 0;
  let eventUnlisteners: UnlistenFn[] = [];
  let bannerTimer: unknown = null;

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
      for (const event of EVENT_ORDER) {
        const unlisten = await rt.deps.listen(event, (record) => runHandler(event, record.payload));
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

  function runHandler(event: RootEvent, payload: unknown): void {
    void Promise.resolve()
      .then(() => handlers[event](payload))
      .catch(rt.logError(`[Init] Handler for ${event} failed:`));
  }

  function clearBanner(): void {
    bannerTimer = rt.clearTimer(bannerTimer);
  }

  async function handleSessionTransferred(payload: unknown): Promise<void> {
    if (get(state.recentOwnTakeover)) {
      console.log('[Takeover] Ignoring session-transferred event (we did the takeover)');
      return;
    }
    state.sessionTransferredAway.set(true);
    timer.clearLocalSession();
    try {
      await clearLocalActiveSession(invoke);
    } catch (e) {
      console.error('[Takeover] Failed to clear local active session:', e);
    }
    const to = (payload as { transferred_to?: unknown } | null)?.transferred_to;
    state.transferredToDevice.set(typeof to === 'string' && to !== '' ? to : 'another device');
    state.transferBannerVisible.set(true);
    clearBanner();
    bannerTimer = rt.timers.setTimeout(() => {
      bannerTimer = null;
      state.transferBannerVisible.set(false);
    }, BANNER_MS);
  }

  const handlers: Record<RootEvent, (payload: unknown) => unknown> = {
    'show-quick-capture': () => rt.triggerCapture(),
    'quick-access-complete': async () => {
      if (!get(timer.isSessionActive)) return;
      const id = get(timer.activeTaskId);
      if (id && id !== get(selectedTask)?.id) {
        const found = get(tasks).find((task) => task.id === id);
        if (found) selectedTask.set(found);
      }
      void focus.handleBeforeComplete();
      await focus.handleFocusComplete();
    },
    'toggle-focus-mode': () => target.dispatchEvent(new CustomEvent('lw-toggle-focus-fullscreen')),
    'toggle-pause': async () => {
      if (get(timer.isSessionActive)) await focus.handleFocusPauseResume();
    },
    'show-thought-trap': () => {
      if (!get(rt.settings).thoughtTrapEnabled) return;
      // The journal's handler set owns the prompt; the last set offering it wins, as in the context.
      const offering = rt.handlerSets.filter((set) => set.context?.setShowThoughtTrapPrompt);
      offering.at(-1)?.context?.setShowThoughtTrapPrompt?.(true);
    },
    'session-transferred': handleSessionTransferred,
    'timer-session-ended': async () => {
      const task = get(selectedTask);
      console.log('[SessionEnded] Event received, selectedTask:', task?.id, task?.title);
      await timer.loadCurrentSession();
      subtaskMode.set(noSubtaskMode());
      if (!get(timer.isSessionActive)) {
        console.log('[SessionEnded] No active session, clearing selectedTask');
        selectedTask.set(null);
      }
    },
    'timer-session-paused': () => timer.loadCurrentSession(),
    'timer-session-resumed': () => timer.loadCurrentSession(),
    'timer-session-started': async () => {
      await timer.loadCurrentSession();
      // The start marked its task in progress and may have moved it to now, behind the task
      // list's back: without a fresh read the task stays out of today's list here.
      await tasks.load();
    },
    'timer-auto-paused': (payload) =>
      timer.handleAutoPause(String((payload as { reason?: unknown } | null)?.reason ?? '')),
    'tasks-changed': () => {
      if (clock().getTime() - get(lastLocalTaskUpdateAt) < TASKS_CHANGED_GUARD_MS) {
        console.log('[TasksChanged] Skipping reload, local edit guard active');
        return;
      }
      return tasks.load();
    },
    'notification-fallback': (payload) => {
      if (clock().getTime() < fallbackToastsMutedUntil) return;
      const { title, body } = (payload ?? {}) as { title?: unknown; body?: unknown };
      rt.notifications.warning(`${title ?? ''}: ${body ?? ''}`);
    },
  };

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

      await ports.remoteSession.load().catch(() => {});
      const remote = get(ports.remoteSession);
      const local = get(timer).session;
      if (get(timer.isSessionActive) && remote && local && local.taskId === remote.taskId) {
        console.log(
          '[SyncComplete] Duplicate session detected, local and remote for same task. Discarding local.',
        );
        await discardSession(invoke).catch(() => {});
        timer.clearLocalSession();
        await timer.loadCurrentSession(true);
      } else if (!get(timer.isSessionActive) && remote) {
        console.log('[SyncComplete] Triggering loadCurrentSession for remote mirror');
        await timer.loadCurrentSession(true);
      }

      if (get(autoEndedNote) === null) {
        getAutoEndedNote(invoke).then(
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
    clearBanner,
    handleSyncComplete,
    attachToWindow,
    count: () => eventUnlisteners.length,
    /** Epoch milliseconds before which "notification-fallback" raises no toast. */
    fallbackToastsMutedUntil: () => fallbackToastsMutedUntil,
  };
}

export type RootEvents = ReturnType<typeof createEvents>;
