// The window's view of the focus session: the local one or a mirror of another device's, its
// one-second clock and heartbeat, and the pause intervals the back end stores as sent.
import { derived, get, writable, type Readable } from 'svelte/store';
import { broadcastToWindows } from '$lib/ipc/events';
import { errorKind } from '$lib/ipc/invoke';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import {
  clearAutoPause,
  discardSession,
  getAutoEndedNote,
  endSession,
  endSessionWithDuration,
  getCurrentSession,
  heartbeatSession,
  pauseSession,
  resumeSession,
  savePauseIntervals,
  startFocusSession,
  updateSessionDuration,
  validateSessionFreshness,
  type AutoPauseReason,
  type FocusSessionRecord,
  type PauseInterval,
  type RemoteActiveSession,
  type SessionValidation,
} from '$lib/features/focus/commands';
import { syncStore } from '$lib/features/sync/store';
import type { SessionTimer } from './frame-session';
import { remoteSessionStore } from './remote-session';

export const DEFAULT_SESSION_MINUTES = 25;
// A session paused by hand this long after its start is offered recovery as stale.
const STALE_PAUSE_MS = 8 * 60 * 60 * 1000;
const HEARTBEAT_TICKS_RUNNING = 10;
const HEARTBEAT_TICKS_PAUSED = 60;

export interface TimerStoreState {
  session: FocusSessionRecord | null;
  elapsedSeconds: number;
  isRunning: boolean;
  targetDurationSeconds: number;
  autoPausedReason: AutoPauseReason | null;
  sessionValidation: SessionValidation | null;
  pauseIntervals: PauseInterval[];
  isRemote: boolean;
  remoteDeviceName: string | null;
  remoteTaskId: string | null;
  remoteStartedAt: string | null;
  remotePausedDurationSeconds: number;
  remoteElapsedOffsetSeconds: number;
  remoteIsPaused: boolean;
}

const REMOTE_EMPTY = {
  isRemote: false,
  remoteDeviceName: null,
  remoteTaskId: null,
  remoteStartedAt: null,
  remotePausedDurationSeconds: 0,
  remoteElapsedOffsetSeconds: 0,
  remoteIsPaused: false,
} as const;

export function emptyTimerState(): TimerStoreState {
  return {
    session: null,
    elapsedSeconds: 0,
    isRunning: false,
    targetDurationSeconds: 0,
    autoPausedReason: null,
    sessionValidation: null,
    pauseIntervals: [],
    ...REMOTE_EMPTY,
  };
}

/** What the store needs of the remote-session store. */
export interface RemoteSessionSource extends Readable<RemoteActiveSession | null> {
  load(): Promise<void>;
}

export interface TimerStoreDeps {
  invoke?: Invoker;
  now?: () => number;
  /** Tells both windows of a change. */
  broadcast?: (event: string) => Promise<void>;
  /** Asks for a synchronisation; not awaited. */
  sync?: () => Promise<unknown>;
  remoteSession?: RemoteSessionSource;
}

export interface TimerStore
  extends Omit<SessionTimer, 'subscribe'>,
    Readable<TimerStoreState> {
  activeTaskId: Readable<string | null>;
  remainingSeconds: Readable<number>;
  timerProgress: Readable<number>;
  remainingText: Readable<string>;
  hasActiveSession: Readable<boolean>;
  isRemoteSession: Readable<boolean>;
  remoteDeviceName: Readable<string | null>;
  remoteTaskId: Readable<string | null>;
  pauseIntervals: Readable<PauseInterval[]>;
  autoPausedReason: Readable<AutoPauseReason | null>;
  needsRecovery: Readable<boolean>;
  loadCurrentSession(keep?: boolean): Promise<void>;
  start(taskId: string, minutes?: number | null, elapsedSeconds?: number): Promise<boolean>;
  pause(): Promise<boolean>;
  resume(): Promise<boolean>;
  resumeFromAutoPause(): Promise<boolean>;
  end(): Promise<FocusSessionRecord | null>;
  endWithActualTime(minutes: number): Promise<FocusSessionRecord | null>;
  discard(): Promise<boolean>;
  handleAutoPause(reason: AutoPauseReason): Promise<void>;
  extend(minutes: number): Promise<void>;
  setTargetDuration(minutes: number): Promise<void>;
  ensureTicking(): void;
  destroy(): void;
  reset(): void;
  clearLocalSession(): void;
}

/** Seconds as "m:ss", or "h:mm:ss" from one hour on. */
export function formatRemaining(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function wholeSecondsBetween(from: number, to: number): number {
  return Math.trunc((to - from) / 1000);
}

/** Focus seconds at `at`: wall time less ended pauses plus the offset, never below 0. */
export function elapsedAt(
  startedAt: string,
  pausedSeconds: number | null | undefined,
  offsetSeconds: number | null | undefined,
  at: number,
): number {
  const wall = wholeSecondsBetween(Date.parse(startedAt), at);
  return Math.max(0, wall - (pausedSeconds ?? 0) + (offsetSeconds ?? 0));
}

function targetMinutes(minutes: number | null | undefined): number {
  return minutes ? minutes : DEFAULT_SESSION_MINUTES;
}

function lastIsOpen(intervals: PauseInterval[]): boolean {
  return intervals.length > 0 && intervals[intervals.length - 1].end === null;
}

function normalised(intervals: { start: string; end?: string | null }[] | null | undefined): PauseInterval[] {
  return (intervals ?? []).map((i) => ({ start: i.start, end: i.end ?? null }));
}

export function createTimerStore(deps: TimerStoreDeps = {}): TimerStore {
  const call = deps.invoke ?? defaultInvoker;
  const now = deps.now ?? (() => Date.now());
  const broadcast = deps.broadcast ?? ((event: string) => broadcastToWindows(event, {}));
  const requestSync = deps.sync ?? (() => Promise.resolve(null));
  const state = writable<TimerStoreState>(emptyTimerState());

  let clock: ReturnType<typeof setInterval> | null = null;
  let ticks = 0;
  let acknowledgedSessionId: string | null = null;

  const iso = (ms: number): string => new Date(ms).toISOString();

  function sync(operation: string): void {
    void Promise.resolve()
      .then(() => requestSync())
      .catch((e) => console.error(`[Timer] sync after ${operation} failed:`, e));
  }

  function persistIntervals(intervals: PauseInterval[]): Promise<void> {
    return savePauseIntervals(intervals, call).then(
      () => {},
      (e) => console.error('Failed to persist pause intervals:', e),
    );
  }

  function tick(): void {
    const s = get(state);
    if (s.isRemote) {
      if (!s.remoteIsPaused && s.remoteStartedAt) {
        const elapsed = elapsedAt(
          s.remoteStartedAt,
          s.remotePausedDurationSeconds,
          s.remoteElapsedOffsetSeconds,
          now(),
        );
        state.set({ ...s, elapsedSeconds: elapsed });
      }
    } else if (s.session && !s.session.isPaused) {
      const session = s.session;
      const elapsed = elapsedAt(
        session.startedAt,
        session.pausedDurationSeconds,
        session.elapsedOffsetSeconds,
        now(),
      );
      if (elapsed % 30 === 0 && elapsed !== s.elapsedSeconds) {
        console.log(
          `[Timer] Tick: elapsed=${elapsed}s, remaining=${s.targetDurationSeconds - elapsed}s, ` +
            `target=${s.targetDurationSeconds}s, offset=${session.elapsedOffsetSeconds ?? 0}s, ` +
            `paused=${session.pausedDurationSeconds ?? 0}s`,
        );
      }
      state.set({ ...s, elapsedSeconds: elapsed });
    }
    ticks += 1;
    if (s.isRemote) return;
    const every = s.session?.isPaused ? HEARTBEAT_TICKS_PAUSED : HEARTBEAT_TICKS_RUNNING;
    if (ticks % every === 0) {
      void heartbeatSession(call).catch((e) => console.error('[Timer] heartbeat failed:', e));
    }
  }

  function startClock(): void {
    if (clock !== null) return;
    ticks = 0;
    clock = setInterval(tick, 1000);
  }

  function stopClock(): void {
    if (clock === null) return;
    clearInterval(clock);
    clock = null;
  }

  function empty(): void {
    stopClock();
    acknowledgedSessionId = null;
    state.set(emptyTimerState());
  }

  async function loadLocal(session: FocusSessionRecord, keep: boolean): Promise<void> {
    const at = now();
    const paused = session.isPaused === true;
    const reference = paused && session.pausedAt ? Date.parse(session.pausedAt) : at;
    const elapsed = elapsedAt(
      session.startedAt,
      session.pausedDurationSeconds,
      session.elapsedOffsetSeconds,
      reference,
    );
    const acknowledged = acknowledgedSessionId !== null && session.id === acknowledgedSessionId;
    const current = get(state);
    let reason: AutoPauseReason | null = null;
    let validation: SessionValidation | null = null;
    if (!acknowledged) {
      if (keep) {
        reason = current.autoPausedReason ?? session.autoPauseReason ?? null;
      } else {
        validation = (await validateSessionFreshness(call)) ?? null;
        reason =
          session.autoPauseReason ??
          (validation?.shouldShowRecovery ? validation.staleReason : null) ??
          null;
      }
    }
    let running = !paused || reason === 'idle' || reason === 'max_duration';
    const sinceStart = at - Date.parse(session.startedAt);
    if (reason === null && !acknowledged && !keep && paused && sinceStart > STALE_PAUSE_MS) {
      reason = 'stale';
      running = false;
      console.log(
        `[Timer] Paused session ${session.id.slice(0, 8)} is ${Math.round(sinceStart / 3_600_000)}h old, treating as stale`,
      );
    }
    let intervals: PauseInterval[];
    if (current.pauseIntervals.length > 0 && current.session?.id === session.id) {
      intervals = current.pauseIntervals.map((i) => ({ ...i }));
    } else if (session.pauseIntervals && session.pauseIntervals.length > 0) {
      intervals = normalised(session.pauseIntervals);
    } else {
      intervals = [];
    }
    if (paused && session.pausedAt && !lastIsOpen(intervals)) {
      intervals.push({ start: session.pausedAt, end: null });
    }
    stopClock();
    state.set({
      session,
      elapsedSeconds: elapsed,
      isRunning: running,
      targetDurationSeconds: targetMinutes(session.targetDurationMinutes) * 60,
      autoPausedReason: reason,
      sessionValidation: validation,
      pauseIntervals: intervals,
      ...REMOTE_EMPTY,
    });
    if (running) startClock();
  }

  function mirror(remote: RemoteActiveSession): void {
    const startedAt = remote.startedAt as string;
    const paused = remote.isPaused ?? false;
    const intervals = normalised(remote.pauseIntervals);
    const open = [...intervals].reverse().find((i) => i.end === null);
    const before = get(state);
    const samePaused =
      before.isRemote &&
      before.remoteIsPaused &&
      before.remoteStartedAt === startedAt &&
      before.remoteTaskId === (remote.taskId ?? null);
    // A paused copy stands still at the other device's value: from its open pause, else the
    // value this window already shows, else the moment the server last heard of it.
    let elapsed: number;
    if (paused && !open && samePaused) {
      elapsed = before.elapsedSeconds;
    } else {
      const changedAt = remote.updatedAt ? Date.parse(remote.updatedAt) : NaN;
      const reference = !paused
        ? now()
        : open
          ? Date.parse(open.start)
          : Number.isFinite(changedAt)
            ? Math.min(changedAt, now())
            : now();
      elapsed = elapsedAt(startedAt, remote.pausedDurationSeconds, remote.elapsedOffsetSeconds, reference);
    }
    stopClock();
    state.set({
      session: null,
      elapsedSeconds: elapsed,
      isRunning: !paused,
      targetDurationSeconds: (remote.targetDurationMinutes ?? 0) * 60,
      autoPausedReason: null,
      sessionValidation: null,
      pauseIntervals: intervals,
      isRemote: true,
      remoteDeviceName: remote.deviceName ?? null,
      remoteTaskId: remote.taskId ?? null,
      remoteStartedAt: startedAt,
      remotePausedDurationSeconds: remote.pausedDurationSeconds ?? 0,
      remoteElapsedOffsetSeconds: remote.elapsedOffsetSeconds ?? 0,
      remoteIsPaused: paused,
    });
    if (!paused) startClock();
  }

  async function loadCurrentSession(keep = false): Promise<void> {
    try {
      const session = await getCurrentSession(call);
      if (session && !session.endedAt) {
        await loadLocal(session, keep);
        return;
      }
      if (deps.remoteSession) {
        await deps.remoteSession.load();
        const remote = get(deps.remoteSession);
        if (remote && remote.targetDurationMinutes != null && remote.startedAt && !remote.isStale) {
          mirror(remote);
          return;
        }
      }
      empty();
    } catch (e) {
      console.error('Failed to load current session:', e);
      stopClock();
    }
  }

  async function start(
    taskId: string,
    minutes?: number | null,
    elapsedSeconds = 0,
  ): Promise<boolean> {
    const duration = targetMinutes(minutes);
    const offset = Math.min(Math.max(0, elapsedSeconds), duration * 60);
    try {
      const session = await startFocusSession(
        { taskId, durationMinutes: duration, elapsedOffsetSeconds: offset },
        call,
      );
      stopClock();
      state.set({
        ...emptyTimerState(),
        session,
        elapsedSeconds: offset,
        isRunning: true,
        targetDurationSeconds: duration * 60,
      });
      startClock();
      await broadcast('timer-session-started');
      sync('start');
      return true;
    } catch (e) {
      console.error('Failed to start session:', e);
      return false;
    }
  }

  async function pause(): Promise<boolean> {
    try {
      const session = await pauseSession(call);
      const s = get(state);
      const intervals = [...s.pauseIntervals, { start: session.pausedAt ?? iso(now()), end: null }];
      stopClock();
      state.set({ ...s, session, isRunning: false, pauseIntervals: intervals });
      await persistIntervals(intervals);
      await broadcast('timer-session-paused');
      sync('pause');
      return true;
    } catch (e) {
      console.error('Failed to pause session:', e);
      return false;
    }
  }

  function closeOpenInterval(intervals: PauseInterval[]): PauseInterval[] {
    if (!lastIsOpen(intervals)) return intervals;
    const closed = intervals.map((i) => ({ ...i }));
    closed[closed.length - 1].end = iso(now());
    return closed;
  }

  function writeResumed(session: FocusSessionRecord): PauseInterval[] {
    const s = get(state);
    const intervals = closeOpenInterval(s.pauseIntervals);
    state.set({
      ...s,
      session,
      isRunning: true,
      autoPausedReason: null,
      sessionValidation: null,
      pauseIntervals: intervals,
    });
    startClock();
    return intervals;
  }

  async function resume(): Promise<boolean> {
    try {
      const session = await resumeSession(call);
      await persistIntervals(writeResumed(session));
      await broadcast('timer-session-resumed');
      sync('resume');
      return true;
    } catch (e) {
      console.error('Failed to resume session:', e);
      return false;
    }
  }

  async function resumeFromAutoPause(): Promise<boolean> {
    try {
      await clearAutoPause(call);
      const session = await resumeSession(call);
      acknowledgedSessionId = session.id;
      await persistIntervals(writeResumed(session));
      await broadcast('timer-session-resumed');
      sync('auto-pause resume');
      return true;
    } catch (e) {
      console.error('Failed to resume from auto-pause:', e);
    }
    // The back end may have resumed before failing; believe it only when it says so.
    try {
      const session = await getCurrentSession(call);
      if (!session || session.endedAt || session.isPaused) return false;
      acknowledgedSessionId = session.id;
      const s = get(state);
      state.set({
        ...s,
        session,
        isRunning: true,
        autoPausedReason: null,
        sessionValidation: null,
        ...REMOTE_EMPTY,
      });
      startClock();
      return true;
    } catch (e) {
      console.error('Failed to load current session:', e);
      return false;
    }
  }

  async function finish(ended: FocusSessionRecord, operation: string): Promise<FocusSessionRecord> {
    empty();
    await broadcast('timer-session-ended');
    sync(operation);
    return ended;
  }

  async function end(): Promise<FocusSessionRecord | null> {
    const s = get(state);
    console.log(
      `[Timer] Ending session: elapsed=${s.elapsedSeconds}s, target=${s.targetDurationSeconds}s, ` +
        `overrun=${Math.max(0, s.elapsedSeconds - s.targetDurationSeconds)}s`,
    );
    try {
      return await finish(await endSession(call), 'end');
    } catch (e) {
      console.error('Failed to end session:', e);
      if (errorKind(e) === 'not_found') empty();
      return null;
    }
  }

  async function endWithActualTime(minutes: number): Promise<FocusSessionRecord | null> {
    try {
      return await finish(await endSessionWithDuration(minutes, call), 'end-with-duration');
    } catch (e) {
      console.error('Failed to end session with duration:', e);
      return null;
    }
  }

  async function discard(): Promise<boolean> {
    try {
      await discardSession(call);
      await finish(get(state).session as FocusSessionRecord, 'discard');
      return true;
    } catch (e) {
      console.error('Failed to discard session:', e);
      return false;
    }
  }

  async function handleAutoPause(reason: AutoPauseReason): Promise<void> {
    const s = get(state);
    if (s.session && acknowledgedSessionId !== null && s.session.id === acknowledgedSessionId) {
      console.log('[Timer] Ignoring auto-pause for acknowledged session');
      // The back end did pause it: show that as an ordinary pause so resume works.
      await loadCurrentSession(true);
      return;
    }
    const intervals = lastIsOpen(s.pauseIntervals)
      ? s.pauseIntervals
      : [...s.pauseIntervals, { start: iso(now()), end: null }];
    stopClock();
    state.set({ ...s, isRunning: false, autoPausedReason: reason, pauseIntervals: intervals });
    await persistIntervals(intervals);
  }

  async function sendTarget(minutes: number): Promise<void> {
    try {
      await updateSessionDuration(minutes, call);
    } catch (e) {
      console.error('[Timer] Failed to update backend session duration:', e);
    }
  }

  async function extend(minutes: number): Promise<void> {
    const s = get(state);
    const target = s.targetDurationSeconds + minutes * 60;
    state.set({ ...s, targetDurationSeconds: target });
    await sendTarget(Math.ceil(target / 60));
  }

  async function setTargetDuration(minutes: number): Promise<void> {
    const s = get(state);
    if (s.session) state.set({ ...s, targetDurationSeconds: minutes * 60 });
    await sendTarget(minutes);
  }

  const hasActiveSession = derived(state, (s) => s.session !== null || s.isRemote);
  const remainingSeconds = derived(state, (s) =>
    (s.session === null && !s.isRemote) || s.targetDurationSeconds === 0
      ? 0
      : Math.max(0, s.targetDurationSeconds - s.elapsedSeconds),
  );

  return {
    subscribe: state.subscribe,
    remainingSeconds,
    timerProgress: derived(state, (s) =>
      (s.session === null && !s.isRemote) || s.targetDurationSeconds === 0
        ? 0
        : Math.min(1, s.elapsedSeconds / s.targetDurationSeconds),
    ),
    remainingText: derived(remainingSeconds, formatRemaining),
    hasActiveSession,
    isSessionActive: hasActiveSession,
    activeTaskId: derived(state, (s) =>
      s.isRemote ? s.remoteTaskId : (s.session?.taskId ?? null),
    ),
    isRemoteSession: derived(state, (s) => s.isRemote),
    remoteDeviceName: derived(state, (s) => s.remoteDeviceName),
    remoteTaskId: derived(state, (s) => s.remoteTaskId),
    pauseIntervals: derived(state, (s) => s.pauseIntervals),
    autoPausedReason: derived(state, (s) => s.autoPausedReason),
    needsRecovery: derived(
      state,
      (s) => s.autoPausedReason !== null || s.sessionValidation?.shouldShowRecovery === true,
    ),
    loadCurrentSession,
    start,
    pause,
    resume,
    resumeFromAutoPause,
    end,
    endWithActualTime,
    discard,
    handleAutoPause,
    extend,
    setTargetDuration,
    ensureTicking() {
      const s = get(state);
      if (s.session && s.isRunning && clock === null) startClock();
    },
    destroy: stopClock,
    reset: empty,
    clearLocalSession: empty,
    readAutoEndedNote: () => getAutoEndedNote(call),
    discardLocal: () => discardSession(call),
  };
}

/** This window's store; it synchronises through the window's sync store. */
export const timerStore = createTimerStore({
  remoteSession: remoteSessionStore,
  sync: () => Promise.resolve().then(() => syncStore.sync()),
});
