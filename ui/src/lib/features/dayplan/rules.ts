// The main window's day-plan rules: later tasks follow a late start or a long session (the
// cascade, which the tasks own), the user's drags on the timeline and drops on the inbox, inbox
// tasks whose start has come turn scheduled, and tasks left far behind move to the next free time.
import { derived, get, readable, type Readable } from 'svelte/store';
import type { AppContext } from '$lib/context/app-context';
import type { FrameState } from '$lib/frame/ports';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { startMs, type UpdateTask } from '$lib/features/tasks/cascade';
import { logicalDate } from '$lib/util/time';

export const PAST_DROP_MESSAGE =
  'That drop lands in the past. Drag again for a future time, or use Edit to backdate.';
const MINUTE_MS = 60_000;
// A drop this close before now still counts as now: the drag itself takes time.
const PAST_DROP_GRACE_MS = 60_000;
// A task counts as missed this long after its planned end.
const MISSED_AFTER_MS = 5 * MINUTE_MS;
const DEFAULT_TASK_MINUTES = 30;
const DEFAULT_SESSION_MINUTES = 25;

const taskMinutes = (task: TaskRecord): number =>
  (task.estimatedMinutes ?? 0) > 0 ? (task.estimatedMinutes as number) : DEFAULT_TASK_MINUTES;
const iso = (ms: number): string => new Date(ms).toISOString();
const byStart = (a: TaskRecord, b: TaskRecord): number => (startMs(a) as number) - (startMs(b) as number);

/** The estimate a block dragged to [start, end) leaves its task with: never shorter than before. */
export function movedEstimate(startAt: number, endAt: number, current: number | null | undefined): number {
  const minutes = Math.round((endAt - startAt) / MINUTE_MS);
  return Math.max(minutes, current ?? 0);
}

/** Whether the start lies on a later day (days starting at 04:00) than now. */
export function startsOnLaterDay(start: number, now: number): boolean {
  return logicalDate(new Date(start)) > logicalDate(new Date(now));
}

/** What the missed-task rule reads of the focus sessions. */
export interface PlanFocus {
  /** The local session's task and its planned end (start + target); null without a session. */
  localTaskId: string | null;
  localEndMs: number | null;
  remoteTaskId: string | null;
  /** The task whose focus completion is under way. */
  completingTaskId: string | null;
}

export const NO_FOCUS: PlanFocus = {
  localTaskId: null,
  localEndMs: null,
  remoteTaskId: null,
  completingTaskId: null,
};

/** The planned end of a local session: its start plus its target, 25 minutes without one. */
export function sessionEndMs(startedAt: string, targetSeconds: number): number | null {
  const start = Date.parse(startedAt);
  if (Number.isNaN(start)) return null;
  return start + (targetSeconds > 0 ? targetSeconds * 1000 : DEFAULT_SESSION_MINUTES * MINUTE_MS);
}

/**
 * The new starts of today's missed tasks (more than 5 minutes past their planned end): one after
 * another from the latest planned end of the tasks still on time, the local session's end or now.
 */
export function missedMoves(
  today: TaskRecord[],
  now: number,
  focus: PlanFocus,
): { id: string; scheduledStart: string }[] {
  const skipped = new Set(
    [focus.completingTaskId, focus.localTaskId, focus.remoteTaskId].filter((id) => id !== null),
  );
  let floor = now;
  const missed: TaskRecord[] = [];
  for (const t of today) {
    const start = startMs(t);
    if (start === null || t.status === 'done' || skipped.has(t.id)) continue;
    const plannedEnd = start + taskMinutes(t) * MINUTE_MS;
    if (now > plannedEnd + MISSED_AFTER_MS) missed.push(t);
    else floor = Math.max(floor, plannedEnd);
  }
  if (focus.localTaskId !== null && focus.localEndMs !== null) floor = Math.max(floor, focus.localEndMs);
  let cursor = floor;
  return missed.sort(byStart).map((t) => {
    const move = { id: t.id, scheduledStart: iso(cursor) };
    cursor += taskMinutes(t) * MINUTE_MS;
    return move;
  });
}

export interface DayPlanDeps {
  frame: FrameState;
  /** Every task and subtask of the store. */
  tasks: Readable<TaskRecord[]>;
  todayTasks: Readable<TaskRecord[]>;
  inboxTasks: Readable<TaskRecord[]>;
  updateTask: UpdateTask;
  settings: Readable<{ autoRescheduleMissedTasks?: boolean }>;
  focus: Readable<PlanFocus>;
  warningToast(message: string): void;
  now?: () => number;
  /** False in the popup window: promotion and rescheduling run in the main window only. */
  runsRules?: boolean;
}

export interface DayPlan {
  context: Partial<AppContext>;
  handleBlockMove(taskId: string, start: Date, end: Date): Promise<void>;
  handleDropToInbox(taskId: string): Promise<void>;
  /** One pass of the automatic promotion at the frame's clock. */
  promoteDue(): void;
  /** One pass of the missed-task rescheduling at the frame's clock. */
  rescheduleMissed(): void;
  destroy(): void;
}

export function createDayPlan(deps: DayPlanDeps): DayPlan {
  const { frame } = deps;
  const now = deps.now ?? (() => Date.now());
  const promoted = new Set<string>();
  const markEdit = (): void => frame.lastLocalTaskUpdateAt.set(now());
  const findTask = (id: string): TaskRecord | undefined => get(deps.tasks).find((t) => t.id === id);
  const clock = (): number => get(frame.now).getTime();

  async function handleBlockMove(taskId: string, start: Date, end: Date): Promise<void> {
    const startAt = start.getTime();
    const endAt = end.getTime();
    if (Number.isNaN(startAt) || Number.isNaN(endAt)) return;
    const task = findTask(taskId);
    if (!task) return;
    if (startAt < now() - PAST_DROP_GRACE_MS) {
      deps.warningToast(PAST_DROP_MESSAGE);
      return;
    }
    markEdit();
    frame.handMoved.update((ids) => (ids.has(taskId) ? ids : new Set([...ids, taskId])));
    await deps.updateTask(taskId, {
      scheduledStart: iso(startAt),
      estimatedMinutes: movedEstimate(startAt, endAt, task.estimatedMinutes),
    });
  }

  async function handleDropToInbox(taskId: string): Promise<void> {
    const task = findTask(taskId);
    if (!task) return;
    const start = startMs(task);
    if (start !== null && startsOnLaterDay(start, now())) return;
    await deps.updateTask(taskId, { status: 'inbox', clearScheduledStart: true });
  }

  function promoteDue(): void {
    const at = clock();
    for (const t of get(deps.inboxTasks)) {
      const start = startMs(t);
      if (start === null || start > at || promoted.has(t.id)) continue;
      promoted.add(t.id);
      markEdit();
      void deps.updateTask(t.id, { status: 'scheduled' });
    }
  }

  // Each update changes the today list at once, which asks for this rule again while it still
  // issues the moves it planned: that nested pass would plan the same tasks twice.
  let rescheduling = false;
  function rescheduleMissed(): void {
    if (rescheduling || !get(deps.settings).autoRescheduleMissedTasks) return;
    rescheduling = true;
    try {
      for (const move of missedMoves(get(deps.todayTasks), clock(), get(deps.focus))) {
        void deps.updateTask(move.id, { scheduledStart: move.scheduledStart });
      }
    } finally {
      rescheduling = false;
    }
  }

  // The timer's state changes every second; the rule only cares when the sessions change.
  const focusChanges = readable<PlanFocus>(NO_FOCUS, (set) => {
    let last = '';
    return deps.focus.subscribe((focus) => {
      const key = JSON.stringify(focus);
      if (key === last) return;
      last = key;
      set({ ...focus });
    });
  });

  const unwatch: (() => void)[] = [];
  if (deps.runsRules !== false) {
    // A fresh array each time, so that every change of an input reaches the rule.
    unwatch.push(derived([frame.now, deps.inboxTasks], (v) => [...v]).subscribe(promoteDue));
    unwatch.push(
      derived([frame.now, deps.todayTasks, focusChanges, deps.settings], (v) => [...v]).subscribe(
        rescheduleMissed,
      ),
    );
  }

  return {
    context: { handleBlockMove, handleDropToInbox },
    handleBlockMove,
    handleDropToInbox,
    promoteDue,
    rescheduleMissed,
    destroy() {
      for (const stop of unwatch.splice(0)) stop();
    },
  };
}
