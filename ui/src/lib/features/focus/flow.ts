// The main window's focus flows: how a start is decided, the later-tasks cascade, pause and
// resume, completion with its pause shares and progression, the automatic start of scheduled
// tasks and the end of a session left paused too long.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import {
  findEventConflicts,
  findTaskConflicts,
  formatConflictDuration,
  type EventConflict,
} from '$lib/features/calendar/conflicts';
import type { AppContext, TimelineBlock } from '$lib/context/app-context';
import type { FrameState, HandlerSet } from '$lib/frame/ports';
import { cascade as cascadeTasks, completionCascade } from '$lib/features/tasks/cascade';
import { noSubtaskMode } from '$lib/frame/runtime';
import type { ExternalEvent } from '$lib/features/calendar/commands';
import { getFocusSessions, type PauseInterval, type RemoteActiveSession } from '$lib/features/focus/commands';
import type { TaskRecord, UpdateTaskRequest } from '$lib/features/tasks/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { TimerStore } from '$lib/features/focus/store';
import { logicalDayStart } from '$lib/util/time';

/** The cap of every logged or cascaded duration. */
export const MAX_LOGGED_MINUTES = 480;
const MINUTE_MS = 60_000;
const RECENT_STOP_MS = 60_000;
const THOUGHT_TRAP_DELAY_MS = 1500;
const DEFAULT_BLOCK_MINUTES = 30;
const DEFAULT_SESSION_MINUTES = 25;

export interface PauseShare {
  fraction: number;
  relativeStart: number;
}

export interface CascadeOffer {
  delayMs: number;
  excludeTaskId: string;
  afterTime: number;
}

export type FocusDialog =
  | { kind: 'focus-start'; task: TaskRecord }
  | { kind: 'start-now'; task: TaskRecord }
  | { kind: 'switch'; task: TaskRecord }
  | null;

export interface FocusSettings {
  autoStartScheduledTasks?: boolean;
  pauseTimeoutMinutes?: number;
  thoughtTrapEnabled?: boolean;
  thoughtTrapAutoPrompt?: boolean;
}

export interface FocusFlowDeps {
  frame: FrameState;
  timer: TimerStore;
  /** Task changes; `scheduledStart` in RFC 3339 UTC. */
  updateTask(id: string, changes: UpdateTaskRequest): Promise<unknown>;
  todayTasks: Readable<TaskRecord[]>;
  /** The calendar events loaded for the day views; none when absent. */
  externalEvents?: Readable<ExternalEvent[]>;
  settings: Readable<FocusSettings>;
  remoteSession: Readable<RemoteActiveSession | { taskId?: string | null } | null>;
  claimRemote(taskId: string): Promise<boolean>;
  /** True while a claim of the other device's session runs; a start asked for meanwhile is dropped. */
  claimInProgress?: () => boolean;
  sync(): Promise<unknown>;
  refreshStats(): Promise<unknown>;
  currentStreak(): number;
  trackSessionComplete(minutes: number, streak: number, multiplier: number): Promise<unknown>;
  trackTaskComplete(streak: number, taskId: string, category: string | null): Promise<unknown>;
  trackBadgeSession(minutes: number, category: string | null): Promise<unknown>;
  celebrate(kind: 'session', result: unknown): void;
  blockMultiplier(task: TaskRecord | null): number;
  /** A recurring occurrence made into a scheduled task; null when that fails. */
  materializeOccurrence(occurrenceId: string): Promise<TaskRecord | null>;
  unplace(taskId: string): void;
  /** Holds a finished session for the thought-trap prompt, whether or not it opens by itself. */
  holdThoughtTrapSession(sessionId: string): void;
  openThoughtTrap(sessionId: string | null): void;
  infoToast(message: string): void;
  invoke?: Invoker;
  now?: () => number;
  /** False in the popup window, which only shows the session. */
  runsFlows?: boolean;
}

export interface FocusFlow extends HandlerSet {
  handleBeforeComplete(): Promise<void>;
  handleFocusPauseResume(): Promise<void>;
  /** The pause shares of today's finished sessions; the start-up awaits it once the tasks are read. */
  loadCompletedPauseFractions(): Promise<void>;
  handleTaskStartFocus(task: TaskRecord): Promise<void>;
  handleBlockClick(block: TimelineBlock): Promise<void>;
  startFocusOnTask(task: TaskRecord, minutes?: number | null, fresh?: boolean): Promise<void>;
  cascade(excludeTaskId: string, afterMs: number, delayMs: number): Promise<void>;
  handleFocusComplete(ignored?: unknown, minutes?: number): Promise<void>;
  handleEarlyStop(choice: string): Promise<void>;
  handleRecoverySessionEnd(event: { detail: { durationMinutes: number } }): Promise<void>;
  checkPauseTimeout(): Promise<void>;
  checkAutoStart(): Promise<void>;
  /** "Start Task Now?" confirmed: the task moves to now, the tasks in its way follow it. */
  confirmStartNow(task: TaskRecord): Promise<void>;
  /** "Switch to …" confirmed: the running session ends and the new task starts fresh. */
  confirmSwitch(task: TaskRecord): Promise<void>;
  /** The other scheduled tasks of today's list that [now, now + the task's block) overlaps. */
  taskConflicts(task: TaskRecord): TaskRecord[];
  /** The calendar events that [now, now + minutes) overlaps. */
  eventConflicts(minutes: number): EventConflict[];
  advanceToNextSubtask(): Promise<void>;
  /** The time-up prompt's "Keep going": the subtask gets a new full slot. */
  keepGoingOnSubtask(): Promise<void>;
  /** The time-up prompt's "End session". */
  endFromSubtaskPrompt(): Promise<void>;
  dialog: Writable<FocusDialog>;
  cascadeOffer: Writable<CascadeOffer | null>;
  completionInProgress: Readable<boolean>;
  pauseShares: Readable<Map<string, PauseShare>>;
  destroy(): void;
}

const startOf = (task: TaskRecord): number | null =>
  task.scheduledStart ? Date.parse(task.scheduledStart) : null;
const blockMinutes = (task: TaskRecord): number => task.estimatedMinutes || DEFAULT_BLOCK_MINUTES;
const iso = (ms: number): string => new Date(ms).toISOString();

function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Minutes as "45min", "1h" or "1h 30m". */
export const durationText = formatConflictDuration;

export { logicalDayStart };

/** Seconds of pause in the intervals; an open one counts until `at`. */
export function pausedSecondsOf(intervals: PauseInterval[], at: number): number {
  let total = 0;
  for (const i of intervals) {
    const end = i.end === null ? at : Date.parse(i.end);
    total += Math.max(0, Math.trunc((end - Date.parse(i.start)) / 1000));
  }
  return total;
}

/** How much of a session's block was pause, and where the first pause began. */
export function pauseShareOf(
  focusMinutes: number,
  pausedSeconds: number,
  intervals: PauseInterval[],
  startedAt: string | null | undefined,
): PauseShare | null {
  const pauseMinutes = Math.ceil(pausedSeconds / 60);
  const block = Math.min(focusMinutes + pauseMinutes, MAX_LOGGED_MINUTES);
  if (pauseMinutes <= 0 || block <= 0) return null;
  const fraction = pauseMinutes / block;
  const relativeStart =
    startedAt && intervals.length > 0
      ? Math.max(0, (Date.parse(intervals[0].start) - Date.parse(startedAt)) / (block * MINUTE_MS))
      : 1 - fraction;
  return { fraction, relativeStart };
}

export function createFocusFlow(deps: FocusFlowDeps): FocusFlow {
  const { frame, timer } = deps;
  const call = deps.invoke ?? defaultInvoker;
  const now = deps.now ?? (() => Date.now());
  const dialog = writable<FocusDialog>(null);
  const cascadeOffer = writable<CascadeOffer | null>(null);
  const completionInProgress = writable(false);
  const pauseShares = writable(new Map<string, PauseShare>());

  let starting = false;
  let lastAutoStartedId: string | null = null;
  let lastCompleted: TaskRecord | null = null;
  let completedMinutes: number | null = null;
  let pausedSeconds = 0;
  let noteSessionId: string | null = null;
  let recentlyStopped: { id: string; at: number } | null = null;
  let timingOut = false;
  let autoStarting = false;
  // Sessions of a task seen running here or on the other device, by id: a session handed away
  // or held elsewhere is missing from this device's ended list until its end arrives, and the
  // automatic start must still count it. `lastSeen` is the latest instant it was known to run.
  const seenSessions = new Map<string, { taskId: string; start: number; lastSeen: number }>();
  type Maybe = string | null | undefined;
  function noteSeen(id: Maybe, taskId: Maybe, startedAt: Maybe): void {
    if (!id || !taskId || !startedAt) return;
    const start = Date.parse(startedAt);
    if (!Number.isFinite(start)) return;
    const known = seenSessions.get(id);
    seenSessions.set(id, { taskId, start, lastSeen: Math.max(now(), known?.lastSeen ?? 0) });
  }
  let lastLocal: { id: string; taskId?: string | null; startedAt: string } | null = null;
  function noteRunningSessions(): void {
    const local = get(timer).session;
    if (local) lastLocal = { id: local.id, taskId: local.taskId, startedAt: local.startedAt };
    const remote = get(deps.remoteSession) as RemoteActiveSession | null;
    if (remote) noteSeen(remote.sessionId, remote.taskId, remote.startedAt);
  }

  const markEdit = (): void => frame.lastLocalTaskUpdateAt.set(now());
  const hasLocalSession = (): boolean => get(timer).session !== null;

  function openSubtasks(task: TaskRecord): TaskRecord[] {
    const subs = get(frame.subtasksByParent).get(task.id) ?? [];
    return subs
      .filter((s) => s.status !== 'done')
      .sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
  }

  function setShare(taskId: string, share: PauseShare | null, keep = false): void {
    if (!share) return;
    pauseShares.update((m) => {
      if (keep && m.has(taskId)) return m;
      const next = new Map(m);
      next.set(taskId, share);
      return next;
    });
  }

  function pauseMinutes(): number {
    return Math.ceil(pausedSeconds / 60);
  }

  const planDeps = { todayTasks: deps.todayTasks, updateTask: deps.updateTask, now, markEdit };
  const cascade = (excludeTaskId: string, afterMs: number, delayMs: number): Promise<void> =>
    cascadeTasks(planDeps, excludeTaskId, afterMs, delayMs);

  async function startFocusOnTask(task: TaskRecord, minutes?: number | null, fresh = false): Promise<void> {
    const s = get(timer);
    if (s.session && s.session.taskId === task.id) return;
    if (deps.claimInProgress?.()) {
      console.log('[Timer] startFocusOnTask skipped - remote session claim in progress');
      return;
    }
    if (s.isRemote && s.remoteTaskId === task.id) {
      console.log('[Timer] Task running on another device, claiming and resuming locally');
      await deps.claimRemote(task.id);
      return;
    }
    if (starting) {
      console.log('[Timer] startFocusOnTask skipped - session start already in progress');
      return;
    }
    starting = true;
    try {
      frame.selectedTask.set(task);
      const subtasks = openSubtasks(task);
      frame.subtaskMode.set({
        active: subtasks.length > 0,
        queue: subtasks,
        index: 0,
        startOffsetSeconds: 0,
        subtaskStartSeconds: 0,
        timeUp: false,
        activeSubtaskId: subtasks[0]?.id ?? null,
        activeSubtaskTitle: subtasks[0]?.title ?? null,
      });
      const duration = minutes || task.estimatedMinutes || DEFAULT_SESSION_MINUTES;
      let elapsed = 0;
      const scheduled = startOf(task);
      if (scheduled !== null && !Number.isNaN(scheduled) && !task.parentId) {
        const at = now();
        const plannedEnd = scheduled + duration * MINUTE_MS;
        const beforeToday = scheduled < localMidnight(at);
        if (fresh || beforeToday || at > plannedEnd) {
          if (at > scheduled) {
            const delay = at - scheduled;
            console.log(
              `[AutoStart] Rescheduling "${task.title}" to now (${Math.round(delay / MINUTE_MS)}min late)`,
            );
            markEdit();
            await deps.updateTask(task.id, { scheduledStart: iso(at) });
            if (!beforeToday) {
              cascadeOffer.set({ delayMs: delay, excludeTaskId: task.id, afterTime: scheduled });
            }
          }
        } else {
          elapsed = Math.max(0, Math.trunc((at - scheduled) / 1000));
        }
      }
      if (subtasks.length > 0 && elapsed > 0) {
        frame.subtaskMode.update((m) => ({ ...m, startOffsetSeconds: elapsed, subtaskStartSeconds: elapsed }));
      }
      let started = await timer.start(task.id, duration, elapsed);
      if (!started) {
        console.error('Timer failed to start, attempting to recover...');
        await timer.end();
        started = await timer.start(task.id, duration, elapsed);
        if (!started) {
          console.error('Failed to start timer after recovery attempt');
          frame.selectedTask.set(null);
        }
      }
      if (hasLocalSession()) {
        void deps.sync().catch((e) => console.error('[Timer] sync after focus start failed:', e));
      }
    } finally {
      starting = false;
    }
  }

  async function handleTaskStartFocus(task: TaskRecord): Promise<void> {
    const s = get(timer);
    if (s.session) {
      if (s.session.taskId === task.id) return;
      if (task.parentId && task.parentId === s.session.taskId) {
        frame.subtaskMode.update((m) => ({
          ...m,
          activeSubtaskId: task.id,
          activeSubtaskTitle: task.title,
        }));
        return;
      }
      if (get(frame.selectedTask)) {
        dialog.set({ kind: 'switch', task });
        return;
      }
    }
    if (task.scheduledStart && task.estimatedMinutes) {
      await startFocusOnTask(task, task.estimatedMinutes);
      return;
    }
    dialog.set({ kind: 'focus-start', task });
  }

  async function handleBlockClick(block: TimelineBlock): Promise<void> {
    if (block.isOccurrence === true) {
      if (typeof block.occurrenceId !== 'string') return;
      const made = await deps.materializeOccurrence(block.occurrenceId);
      if (made) await handleTaskStartFocus(made);
      return;
    }
    const taskId = typeof block.taskId === 'string' ? block.taskId : null;
    if (!taskId) return;
    const task =
      get(deps.todayTasks).find((t) => t.id === taskId) ??
      ((block.task as TaskRecord | undefined) ?? null);
    if (!task) return;
    const start = startOf(task);
    if (start !== null && start - now() > 60_000) {
      dialog.set({ kind: 'start-now', task });
      return;
    }
    await handleTaskStartFocus(task);
  }

  async function confirmStartNow(task: TaskRecord): Promise<void> {
    dialog.set(null);
    const at = now();
    lastAutoStartedId = task.id;
    markEdit();
    await deps.updateTask(task.id, { scheduledStart: iso(at) });
    const windowEnd = at + blockMinutes(task) * MINUTE_MS;
    const inTheWay = get(deps.todayTasks)
      .filter((t) => !t.parentId && t.status !== 'done' && t.id !== task.id)
      .filter((t) => {
        const s = startOf(t);
        return s !== null && s >= at && s < windowEnd;
      })
      .sort((a, b) => (startOf(a) as number) - (startOf(b) as number));
    let next = windowEnd;
    for (const t of inTheWay) {
      await deps.updateTask(t.id, { scheduledStart: iso(next) });
      next += blockMinutes(t) * MINUTE_MS;
    }
    await handleTaskStartFocus({ ...task, scheduledStart: iso(at) });
  }

  function taskConflicts(task: TaskRecord): TaskRecord[] {
    return findTaskConflicts(now(), blockMinutes(task), get(deps.todayTasks), task.id).map(
      (c) => c.task,
    );
  }

  function eventConflicts(minutes: number): EventConflict[] {
    return deps.externalEvents ? findEventConflicts(now(), minutes, get(deps.externalEvents)) : [];
  }

  async function confirmSwitch(task: TaskRecord): Promise<void> {
    await timer.end();
    frame.subtaskMode.set(noSubtaskMode());
    await startFocusOnTask(task, null, true);
    dialog.set(null);
  }

  async function handleFocusPauseResume(): Promise<void> {
    const s = get(timer);
    if (!s.session) return;
    if (s.session.isPaused) {
      const pausedAt = s.session.pausedAt ? Date.parse(s.session.pausedAt) : null;
      const pause = pausedAt === null ? 0 : now() - pausedAt;
      await timer.resume();
      const task = get(frame.selectedTask);
      const start = task ? startOf(task) : null;
      if (pause > 0 && task && start !== null) {
        await cascade(task.id, start + blockMinutes(task) * MINUTE_MS, pause);
      }
      return;
    }
    await timer.pause();
  }

  const persistCascade = (task: TaskRecord): Promise<void> => completionCascade(planDeps, task.id);

  async function handleBeforeComplete(): Promise<void> {
    completionInProgress.set(true);
    lastCompleted = get(frame.selectedTask);
    const s = get(timer);
    noteSessionId = s.session?.id ?? null;
    // Held for the thought-trap dialog until it closes, whether or not it opens by itself.
    if (noteSessionId) deps.holdThoughtTrapSession(noteSessionId);
    completedMinutes = Math.min(Math.ceil(s.elapsedSeconds / 60), MAX_LOGGED_MINUTES);
    pausedSeconds = pausedSecondsOf(s.pauseIntervals, now());
    if (!lastCompleted) return;
    setShare(
      lastCompleted.id,
      pauseShareOf(completedMinutes, pausedSeconds, s.pauseIntervals, s.session?.startedAt),
    );
    markEdit();
    await deps.updateTask(lastCompleted.id, {
      status: 'done',
      actualMinutes: Math.min(completedMinutes + pauseMinutes(), MAX_LOGGED_MINUTES),
    });
  }

  function clearCompletion(): void {
    lastCompleted = null;
    completedMinutes = null;
    pausedSeconds = 0;
    completionInProgress.set(false);
  }

  function promptThoughtTrap(): void {
    const settings = get(deps.settings);
    if (!settings.thoughtTrapEnabled || !settings.thoughtTrapAutoPrompt) return;
    const sessionId = noteSessionId;
    setTimeout(() => deps.openThoughtTrap(sessionId), THOUGHT_TRAP_DELAY_MS);
  }

  function slotHolds(task: TaskRecord, at: number): boolean {
    const start = startOf(task);
    return start !== null && start <= at && at < start + blockMinutes(task) * MINUTE_MS;
  }

  async function nextAfterCompletion(prefix: string): Promise<void> {
    if (!get(deps.settings).autoStartScheduledTasks) return;
    if (get(timer.hasActiveSession) || get(deps.remoteSession) || starting) return;
    const at = now();
    const next = get(deps.todayTasks).find(
      (t) => t.status !== 'done' && t.id !== lastCompleted?.id && slotHolds(t, at),
    );
    if (!next || next.id === lastAutoStartedId) return;
    console.log(prefix, next.title);
    lastAutoStartedId = next.id;
    await startFocusOnTask(next, null, true);
  }

  async function handleFocusComplete(_ignored?: unknown, minutesGiven?: number): Promise<void> {
    const s = get(timer);
    const minutes = minutesGiven || completedMinutes || Math.ceil(s.elapsedSeconds / 60);
    const selected = get(frame.selectedTask);
    const multiplier = deps.blockMultiplier(selected);
    const toComplete = lastCompleted ?? selected;
    const cascadeTask = selected ?? lastCompleted;
    if (cascadeTask) {
      await persistCascade(cascadeTask);
      deps.unplace(cascadeTask.id);
    }
    if (hasLocalSession()) {
      await timer.end();
      if (hasLocalSession()) {
        console.error('[Complete] Session still active after timer.end(), aborting XP award');
        completionInProgress.set(false);
        return;
      }
    }
    await deps.refreshStats();
    const category = toComplete?.category ?? null;
    await deps.trackBadgeSession(minutes, category);
    const result = await deps.trackSessionComplete(minutes, deps.currentStreak(), multiplier);
    deps.celebrate('session', result);
    promptThoughtTrap();
    if (toComplete) {
      setShare(toComplete.id, pauseShareOf(minutes, pausedSeconds, s.pauseIntervals, s.session?.startedAt), true);
      markEdit();
      await deps.updateTask(toComplete.id, {
        status: 'done',
        actualMinutes: Math.min(minutes + pauseMinutes(), MAX_LOGGED_MINUTES),
      });
      await deps.trackTaskComplete(deps.currentStreak(), toComplete.id, category);
      frame.selectedTask.set(null);
    } else {
      console.error('[Complete] No taskIdToComplete, task will NOT be marked done!');
    }
    await nextAfterCompletion('[Complete] Auto-starting next task:');
    clearCompletion();
  }

  async function handleEarlyStop(choice: string): Promise<void> {
    const s = get(timer);
    const minutes = completedMinutes || Math.ceil(s.elapsedSeconds / 60);
    const task = lastCompleted ?? get(frame.selectedTask);
    if (minutes > 0) await deps.trackBadgeSession(minutes, task?.category ?? null);
    if (task) {
      await persistCascade(task);
      markEdit();
      if (choice === 'completed') {
        const share = pauseShareOf(minutes, pausedSeconds, [], null);
        setShare(task.id, share);
        await deps.updateTask(task.id, {
          status: 'done',
          actualMinutes: Math.min(minutes + pauseMinutes(), MAX_LOGGED_MINUTES),
        });
        await deps.trackTaskComplete(deps.currentStreak(), task.id, task.category ?? null);
        promptThoughtTrap();
      } else if (choice === 'reschedule') {
        await deps.updateTask(task.id, { clearScheduledStart: true, status: 'inbox' });
      }
      deps.unplace(task.id);
    }
    frame.selectedTask.set(null);
    if (choice === 'completed') await nextAfterCompletion('[EarlyStop] Auto-starting next task:');
    clearCompletion();
  }

  async function handleRecoverySessionEnd(event: { detail: { durationMinutes: number } }): Promise<void> {
    const minutes = event.detail.durationMinutes;
    const task = lastCompleted ?? get(frame.selectedTask);
    const category = task?.category ?? null;
    if (minutes > 0) await deps.trackBadgeSession(minutes, category);
    const result = await deps.trackSessionComplete(
      minutes,
      deps.currentStreak(),
      deps.blockMultiplier(get(frame.selectedTask)),
    );
    deps.celebrate('session', result);
    await deps.refreshStats();
    if (task) {
      lastCompleted = task;
      markEdit();
      await deps.updateTask(task.id, { status: 'done', actualMinutes: Math.min(minutes, MAX_LOGGED_MINUTES) });
      await deps.trackTaskComplete(deps.currentStreak(), task.id, category);
    }
    frame.selectedTask.set(null);
    completionInProgress.set(false);
  }

  async function checkPauseTimeout(): Promise<void> {
    if (timingOut || !get(frame.sessionStateLoaded)) return;
    const s = get(timer);
    const limit = get(deps.settings).pauseTimeoutMinutes ?? 0;
    if (!s.session || s.isRunning || !(limit > 0)) return;
    const last = s.pauseIntervals[s.pauseIntervals.length - 1];
    if (!last || last.end !== null) return;
    if (get(frame.now).getTime() - Date.parse(last.start) < limit * MINUTE_MS) return;
    timingOut = true;
    try {
      const at = now();
      const session = s.session;
      const paused = pausedSecondsOf(s.pauseIntervals, at);
      const focus = Math.max(0, Math.trunc((at - Date.parse(session.startedAt)) / 1000) - paused);
      const minutes = Math.min(Math.max(1, Math.floor(focus / 60)), MAX_LOGGED_MINUTES);
      await timer.end();
      // Nothing was saved while the back end still holds the session.
      if (hasLocalSession()) return;
      const taskId = session.taskId ?? null;
      const task = taskId ? get(deps.todayTasks).find((t) => t.id === taskId) : undefined;
      if (taskId) {
        await deps.trackBadgeSession(minutes, task?.category ?? null);
        await deps.trackSessionComplete(
          minutes,
          deps.currentStreak(),
          deps.blockMultiplier(get(frame.selectedTask)),
        );
      }
      await deps.refreshStats();
      frame.selectedTask.set(null);
      deps.infoToast(
        task
          ? `Saved ${minutes}m on ${task.title}. It's still on your list.`
          : 'Saved your progress from earlier.',
      );
    } finally {
      timingOut = false;
    }
  }

  async function checkAutoStart(): Promise<void> {
    noteRunningSessions();
    if (autoStarting) return;
    if (!get(deps.settings).autoStartScheduledTasks) return;
    if (!get(frame.sessionStateLoaded) || !get(frame.autoStartEnabled)) return;
    if (get(timer.hasActiveSession) || get(deps.remoteSession)) return;
    if (starting || get(completionInProgress) || get(frame.syncCompletionRunning)) return;
    if (get(frame.sessionTransferredAway)) return;
    const at = get(frame.now).getTime();
    const stoppedId =
      recentlyStopped && now() - recentlyStopped.at < RECENT_STOP_MS ? recentlyStopped.id : null;
    const task = get(deps.todayTasks).find(
      (t) => t.status !== 'done' && t.id !== lastCompleted?.id && t.id !== stoppedId && slotHolds(t, at),
    );
    if (!task || task.id === lastAutoStartedId) return;
    autoStarting = true;
    try {
      console.log('[AutoStart] Starting task:', task.title);
      lastAutoStartedId = task.id;
      let sessions;
      try {
        sessions = await getFocusSessions(call);
      } catch (e) {
        console.error('[AutoStart] Could not check prior sessions, skipping auto-start:', e);
        return;
      }
      const slotStart = startOf(task) as number;
      const slotEnd = slotStart + blockMinutes(task) * MINUTE_MS;
      const overlaps = (start: number, end: number): boolean => start < slotEnd && end > slotStart;
      const listed = new Set(sessions.map((s) => s.id));
      const had =
        sessions.some((s) => {
          if (s.taskId !== task.id) return false;
          return overlaps(Date.parse(s.startedAt), s.endedAt ? Date.parse(s.endedAt) : now());
        }) ||
        [...seenSessions].some(
          ([id, seen]) => !listed.has(id) && seen.taskId === task.id && overlaps(seen.start, seen.lastSeen),
        );
      if (had) {
        console.log('[AutoStart] Task already had a session in this window, not starting another:', task.title);
        return;
      }
      await startFocusOnTask(task, null, lastCompleted !== null);
      if (!hasLocalSession()) {
        console.log('[AutoStart] Session did not start for task:', task.title);
        lastAutoStartedId = null;
      }
    } finally {
      autoStarting = false;
    }
  }

  async function loadCompletedPauseFractions(): Promise<void> {
    try {
      const sessions = await getFocusSessions(call);
      const dayStart = logicalDayStart(now());
      const shares = new Map(get(pauseShares));
      for (const s of sessions) {
        if (!s.taskId || !s.startedAt || !s.endedAt || shares.has(s.taskId)) continue;
        const start = Date.parse(s.startedAt);
        const length = Date.parse(s.endedAt) - start;
        if (!((s.pausedDurationSeconds ?? 0) > 0) || !(length > 0)) continue;
        if (logicalDayStart(start) !== dayStart) continue;
        const fraction = ((s.pausedDurationSeconds as number) * 1000) / length;
        const intervals = s.pauseIntervals ?? [];
        const relativeStart =
          intervals.length > 0 ? Math.max(0, (Date.parse(intervals[0].start) - start) / length) : 1 - fraction;
        shares.set(s.taskId, { fraction, relativeStart });
      }
      pauseShares.set(shares);
    } catch (e) {
      console.error('[Init] loadCompletedPauseFractions failed:', e);
    }
  }

  function leaveSubtaskMode(): void {
    frame.subtaskMode.set(noSubtaskMode());
  }

  async function resumeIfPaused(): Promise<void> {
    if (get(timer).session?.isPaused) await timer.resume();
  }

  async function finishSession(): Promise<void> {
    await handleBeforeComplete();
    await handleFocusComplete();
  }

  /** Makes `queue[index]` the active subtask, its time measured from now. */
  function moveTo(queue: TaskRecord[], index: number): void {
    const elapsed = get(timer).elapsedSeconds;
    frame.subtaskMode.set({
      active: true,
      queue,
      index,
      startOffsetSeconds: elapsed,
      subtaskStartSeconds: elapsed,
      timeUp: false,
      activeSubtaskId: queue[index].id,
      activeSubtaskTitle: queue[index].title,
    });
  }

  async function advanceToNextSubtask(): Promise<void> {
    const mode = get(frame.subtaskMode);
    if (!mode.active) return;
    frame.subtaskMode.update((m) => ({ ...m, timeUp: false }));
    const s = get(timer);
    const current = mode.queue[mode.index];
    if (current) {
      const bySegment = Math.max(1, Math.round((s.elapsedSeconds - mode.subtaskStartSeconds) / 60));
      const segmentBegan = s.session
        ? Date.parse(s.session.startedAt) + mode.subtaskStartSeconds * 1000
        : now();
      const byWall = Math.max(1, Math.ceil((now() - segmentBegan) / MINUTE_MS));
      markEdit();
      await deps.updateTask(current.id, { status: 'done', actualMinutes: Math.max(bySegment, byWall) });
    }
    if (mode.index + 1 < mode.queue.length) {
      moveTo(mode.queue, mode.index + 1);
      await resumeIfPaused();
      return;
    }
    await resumeIfPaused();
    leaveSubtaskMode();
    await finishSession();
  }

  async function keepGoingOnSubtask(): Promise<void> {
    const elapsed = get(timer).elapsedSeconds;
    frame.subtaskMode.update((m) => ({ ...m, timeUp: false, startOffsetSeconds: elapsed }));
    await resumeIfPaused();
  }

  async function endFromSubtaskPrompt(): Promise<void> {
    frame.subtaskMode.update((m) => ({ ...m, timeUp: false }));
    await resumeIfPaused();
    leaveSubtaskMode();
    await finishSession();
  }

  // The time-up prompt: each subtask gets its estimate, else an equal share of the target.
  const unwatchSubtaskTime = timer.subscribe((s) => {
    const mode = get(frame.subtaskMode);
    if (!mode.active || !s.session || mode.queue.length === 0 || mode.timeUp) return;
    const current = mode.queue[mode.index];
    if (!current) return;
    const minutes =
      (current.estimatedMinutes ?? 0) > 0
        ? (current.estimatedMinutes as number)
        : Math.floor(Math.floor(s.targetDurationSeconds / 60) / mode.queue.length);
    if (minutes <= 0 || s.elapsedSeconds < mode.startOffsetSeconds + minutes * 60) return;
    frame.subtaskMode.update((m) => ({ ...m, timeUp: true }));
    if (!s.session.isPaused) void timer.pause();
  });

  // A subtask ticked off elsewhere moves the queue on.
  const unwatchSubtasks = frame.subtasksByParent.subscribe(() => {
    const mode = get(frame.subtaskMode);
    const selected = get(frame.selectedTask);
    if (!mode.active || !selected) return;
    const open = openSubtasks(selected);
    const activeStillOpen = open.some((t) => t.id === mode.activeSubtaskId);
    if (!activeStillOpen) {
      void (async () => {
        await resumeIfPaused();
        if (open.length > 0) {
          moveTo(open, 0);
        } else {
          leaveSubtaskMode();
          await finishSession();
        }
      })();
      return;
    }
    const same =
      open.length === mode.queue.length - mode.index &&
      open.every((t, i) => t.id === mode.queue[mode.index + i]?.id);
    if (same) return;
    const at = open.findIndex((t) => t.id === mode.activeSubtaskId);
    frame.subtaskMode.update((m) => ({
      ...m,
      queue: open,
      index: Math.max(0, at),
    }));
  });

  // A session whose task goes away without a completion keeps that task from restarting at once.
  let previousTaskId: string | null = null;
  const unwatchTask = timer.activeTaskId.subscribe((id) => {
    if (previousTaskId && !id) {
      if (!get(completionInProgress)) recentlyStopped = { id: previousTaskId, at: now() };
      cascadeOffer.set(null);
    }
    previousTaskId = id;
  });
  const unwatchSeenLocal = timer.subscribe(() => noteRunningSessions());
  // This device's own session, once handed away, ends on the other device.
  const unwatchHandedAway = frame.sessionTransferredAway.subscribe((away) => {
    if (away && lastLocal) noteSeen(lastLocal.id, lastLocal.taskId, lastLocal.startedAt);
  });
  const unwatchSeenRemote = deps.remoteSession.subscribe(() => noteRunningSessions());
  const unwatchClock =
    deps.runsFlows === false
      ? () => {}
      : frame.now.subscribe(() => {
          void checkPauseTimeout();
          void checkAutoStart();
        });

  const offerView = derived(cascadeOffer, (o) => (o ? { delayMs: o.delayMs } : null));
  const context: Partial<AppContext> = {
    handleTaskStartFocus,
    handleBlockClick,
    handleFocusPauseResume,
    handleBeforeComplete,
    handleFocusComplete: () => handleFocusComplete(),
    handleEarlyStop,
    handleRecoverySessionEnd,
    completionInProgress,
    cascadeOffer: offerView,
    acceptCascadeOffer: async () => {
      const offer = get(cascadeOffer);
      cascadeOffer.set(null);
      if (offer) await cascade(offer.excludeTaskId, offer.afterTime, offer.delayMs);
    },
    dismissCascadeOffer: () => cascadeOffer.set(null),
    advanceToNextSubtask,
  };

  return {
    context,
    dialogOpen: derived([dialog, frame.subtaskMode], ([d, m]) => d !== null || m.timeUp),
    dialog,
    cascadeOffer,
    completionInProgress,
    pauseShares,
    handleTaskStartFocus,
    handleBlockClick,
    startFocusOnTask,
    cascade,
    handleFocusPauseResume,
    handleBeforeComplete,
    handleFocusComplete,
    handleEarlyStop,
    handleRecoverySessionEnd,
    checkPauseTimeout,
    checkAutoStart,
    confirmStartNow,
    confirmSwitch,
    taskConflicts,
    eventConflicts,
    advanceToNextSubtask,
    keepGoingOnSubtask,
    endFromSubtaskPrompt,
    loadCompletedPauseFractions,
    loadAfterTasks: loadCompletedPauseFractions,
    destroy() {
      unwatchSubtaskTime();
      unwatchSubtasks();
      unwatchTask();
      unwatchSeenLocal();
      unwatchHandedAway();
      unwatchSeenRemote();
      unwatchClock();
    },
  };
}
