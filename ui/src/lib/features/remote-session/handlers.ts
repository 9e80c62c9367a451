// Taking over the focus session that runs on another device of the account: the claim, and the
// remote view's Pause/Resume and Done, which claim first and then act on the session here.
import { get, writable, type Readable } from 'svelte/store';
import type { FrameState, HandlerSet } from '$lib/frame/ports';
import type { TaskStore } from '$lib/features/tasks/store';
import { notifications } from '$lib/frame/toasts/store';
import { syncData } from '$lib/features/sync/commands';
import { clearAutoPause, pauseSession, resumeSession, takeoverSession } from '$lib/features/focus/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { remoteSessionStore } from '$lib/features/focus/remote-session';
import { timerStore, type TimerStoreState } from '$lib/features/focus/store';
import { taskStore } from '$lib/features/tasks/store';

/** How long this window ignores "session-transferred" after its own claim: the echo of it. */
export const OWN_TAKEOVER_MS = 5000;

export interface RemoteTimer extends Readable<TimerStoreState> {
  loadCurrentSession(force?: boolean): Promise<void>;
  end(): Promise<unknown>;
}

export interface RemoteSessionHandlerDeps {
  frame: FrameState;
  timer: RemoteTimer;
  tasks: Pick<TaskStore, 'subscribe' | 'load'>;
  remoteSession: { clear(): void };
  toast: { error(action: string, error?: unknown): unknown };
  invoke?: Invoker;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (id: unknown) => void;
}

export interface RemoteSessionControls extends HandlerSet {
  /** Makes the other device's session this device's; true when it now is. */
  claim(resumeOnClaim: boolean): Promise<boolean>;
  handleRemotePauseResume(): Promise<void>;
  handleRemoteEnd(): Promise<void>;
  claimInProgress: Readable<boolean>;
  busy: Readable<boolean>;
}

export function createRemoteSessionHandlers(deps: RemoteSessionHandlerDeps): RemoteSessionControls {
  const { frame, timer, tasks, remoteSession, toast } = deps;
  const call = deps.invoke ?? defaultInvoker;
  const later = deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const cancel =
    deps.clearTimeout ?? ((id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>));
  const claimInProgress = writable(false);
  const busy = writable(false);
  let ownTakeoverTimer: unknown = null;

  function openOwnTakeoverWindow(): void {
    // The window runs from the latest claim.
    if (ownTakeoverTimer !== null) cancel(ownTakeoverTimer);
    frame.recentOwnTakeover.set(true);
    ownTakeoverTimer = later(() => {
      ownTakeoverTimer = null;
      frame.recentOwnTakeover.set(false);
    }, OWN_TAKEOVER_MS);
  }

  async function resumeHere(): Promise<void> {
    const local = get(timer);
    if (!local.session || (!local.session.isPaused && local.isRunning)) return;
    try {
      await resumeSession(call);
      await timer.loadCurrentSession(true);
    } catch (e) {
      console.warn('[Remote] Resume on claim failed:', e);
    }
  }

  async function claim(resumeOnClaim: boolean): Promise<boolean> {
    claimInProgress.set(true);
    openOwnTakeoverWindow();
    frame.sessionTransferredAway.set(false);
    try {
      const reply = await takeoverSession(call);
      remoteSession.clear();
      if (!reply?.success || !reply.session_id) return false;
      // Outside the sync store on purpose: this run must finish before the session is read.
      await syncData(call);
      await tasks.load();
      await timer.loadCurrentSession(true);
      try {
        await clearAutoPause(call);
      } catch {
        // A session that was not paused automatically has no mark to clear.
      }
      if (resumeOnClaim) await resumeHere();
      const taskId = get(timer).session?.taskId;
      const task = taskId ? get(tasks).find((t) => t.id === taskId) : undefined;
      if (task) frame.selectedTask.set(task);
      return true;
    } catch (e) {
      console.error('[Remote] Session claim failed:', e);
      // The back end rejects with bare text, which the toast does not show as a detail.
      toast.error('sync that change', e instanceof Error ? e : undefined);
      return false;
    } finally {
      claimInProgress.set(false);
    }
  }

  /** Runs one remote-view action; further clicks while it runs are ignored. */
  async function exclusive(action: () => Promise<void>): Promise<void> {
    if (get(busy)) return;
    busy.set(true);
    frame.catchingUpOverlayVisible.set(true);
    try {
      await action();
    } finally {
      frame.catchingUpOverlayVisible.set(false);
      busy.set(false);
    }
  }

  const handleRemotePauseResume = (): Promise<void> =>
    exclusive(async () => {
      const wasPaused = get(timer).remoteIsPaused;
      if (!(await claim(wasPaused))) return;
      // A paused session was resumed by the claim.
      if (wasPaused) return;
      try {
        await pauseSession(call);
      } catch (e) {
        console.warn('[Remote] Pause failed:', e);
      }
      await timer.loadCurrentSession(true);
    });

  const handleRemoteEnd = (): Promise<void> =>
    exclusive(async () => {
      if (!(await claim(false))) return;
      try {
        await timer.end();
      } catch (e) {
        console.warn('[Remote] End failed:', e);
      }
    });

  return {
    claim,
    handleRemotePauseResume,
    handleRemoteEnd,
    claimInProgress,
    busy,
    context: { handleRemotePauseResume, handleRemoteEnd },
  };
}

// The claim of the frame that runs in this window; the focus flow reaches it through its link.
let current: RemoteSessionControls | null = null;

/** The frame's handlers over this window's stores. */
export function remoteSessionHandlers(frame: FrameState): RemoteSessionControls {
  current = createRemoteSessionHandlers({
    frame,
    timer: timerStore,
    tasks: taskStore,
    remoteSession: remoteSessionStore,
    toast: notifications,
  });
  return current;
}

/** Claims, resuming it here, the other device's session; false while no frame runs. */
export function claimWithResume(): Promise<boolean> {
  return current ? current.claim(true) : Promise.resolve(false);
}

/** Whether this window's frame is claiming the other device's session right now. */
export function claimInProgress(): boolean {
  return current ? get(current.claimInProgress) : false;
}
