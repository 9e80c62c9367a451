// The day's plan as timeline bars: one per scheduled task of today (its subtasks as segments, its
// recorded pause and overtime once done; the running session's task from the session itself), per
// timed recurring occurrence still ahead and per imported calendar event; and the live shift that shows the plan behind a running session
// pushed later without storing anything.
import type { CalendarSource, ExternalEvent } from '$lib/features/calendar/commands';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { PauseShare } from '$lib/features/focus/flow';
import { occurrenceStart } from '$lib/features/tasks/occurrence-task';
import { segmentFill, subtaskColorOf, subtaskFillOf } from '$lib/features/tasks/subtasks';
import type { DisplayBlock, Segment } from '$lib/context/app-context';
import { todayLocalDate } from '$lib/util/time';


// The bars travel to the pages through the context, which declares them.
export type { DisplayBlock, Segment };

export const FALLBACK_BLOCK_COLOR = '#98D8C8';
export const EVENT_FALLBACK_COLOR = '#6B7280';
const DEFAULT_MINUTES = 30;
const MINUTE_MS = 60_000;
// Shares this small do not show on a bar.
const MIN_SHOWN_FRACTION = 0.02;
// A shift this small is no shift: the block stays where it was planned.
const NO_SHIFT_MS = 1000;

export interface BlockTypeLike {
  id: string;
  name: string;
  color: string;
}

/** The running subtask sequence, as the builder reads it. */
export interface SubtaskRun {
  active: boolean;
  activeSubtaskId: string | null;
  /** Elapsed seconds of the session at which the active subtask began. */
  subtaskStartSeconds: number;
}

/**
 * The running session as every device of the account knows it, here or mirrored: the same
 * record draws the same bar on each.
 */
export interface RunningSession {
  taskId: string;
  /** UTC instant. */
  startedAt: string;
  targetSeconds: number;
  /** Seconds counted as done before the start: the bar begins that much earlier. */
  offsetSeconds: number;
}

/** The focus session, local or mirrored from another device. */
export interface FocusView {
  /** The task of a session running here. */
  localTaskId: string | null;
  /** The task of a session running on another device. */
  remoteTaskId: string | null;
  /** Set only for a session running here. */
  local: { startedAt: string; targetSeconds: number; elapsedSeconds: number } | null;
  subtasks: SubtaskRun;
  /** The session running here or on another device, when its start is known. */
  running?: RunningSession | null;
}

export interface BlockInputs {
  todayTasks: readonly TaskRecord[];
  /** Every task: the running session's task is drawn even while the today list lacks it. */
  tasks?: readonly TaskRecord[];
  typeOf(tags: readonly string[] | null | undefined): BlockTypeLike | undefined;
  pauseShares: ReadonlyMap<string, PauseShare>;
  subtasksByParent: ReadonlyMap<string, readonly TaskRecord[]>;
  focus: FocusView;
  occurrences: readonly TaskOccurrence[];
  recurring: readonly RecurringTask[];
  events: readonly ExternalEvent[];
  sources: readonly CalendarSource[];
  now: number;
}

const positive = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
const finiteNumber = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

function instant(text: unknown): number | null {
  if (typeof text !== 'string' || text === '') return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

const iso = (ms: number): string => new Date(ms).toISOString();
const shown = (fraction: number): number => (fraction > MIN_SHOWN_FRACTION ? fraction : 0);
const estimateOf = (task: TaskRecord): number => positive(task.estimatedMinutes) ?? DEFAULT_MINUTES;

function typeFor(inputs: BlockInputs, tags: readonly string[] | null | undefined) {
  const type = inputs.typeOf(Array.isArray(tags) ? tags : []);
  return { id: type?.id ?? 'focus', name: type?.name ?? 'Focus', color: type?.color };
}

/** The minutes spent on the active subtask so far, rounded up, at least 1. */
function spentOnActive(focus: FocusView, now: number): number | null {
  if (!focus.local) return null;
  const began = instant(focus.local.startedAt);
  if (began === null) return null;
  const from = began + focus.subtasks.subtaskStartSeconds * 1000;
  return Math.max(1, Math.ceil((now - from) / MINUTE_MS));
}

function segmentsOf(task: TaskRecord, inputs: BlockInputs): Segment[] | null {
  const subtasks = inputs.subtasksByParent.get(task.id) ?? [];
  if (subtasks.length === 0) return null;
  const evenShare = Math.max(1, Math.floor(estimateOf(task) / subtasks.length));
  const run = inputs.focus.subtasks;
  return subtasks.map((sub, i) => {
    const estimate = positive(sub.estimatedMinutes) ?? evenShare;
    const actual = finiteNumber(sub.actualMinutes);
    let minutes = estimate;
    if (sub.status === 'done' && actual !== null) {
      minutes = actual;
    } else if (run.active && run.activeSubtaskId === sub.id) {
      minutes = Math.max(spentOnActive(inputs.focus, inputs.now) ?? 0, estimate);
    }
    return {
      id: sub.id,
      title: sub.title,
      durationMinutes: minutes,
      status: sub.status,
      color: subtaskFillOf(sub) ?? segmentFill(i),
    };
  });
}

function taskBlock(task: TaskRecord, inputs: BlockInputs): DisplayBlock | null {
  const start = instant(task.scheduledStart);
  if (start === null) return null;
  const type = typeFor(inputs, task.tags);
  const estimate = estimateOf(task);
  const done = task.status === 'done';
  const actual = finiteNumber(task.actualMinutes);
  const completedAt = instant(task.completedAt);
  let end: number;
  let pauseFraction = 0;
  let pauseRelativeStart: number | undefined;
  let overtimeFraction = 0;

  if (done && actual !== null) {
    end = start + Math.max(actual, 1) * MINUTE_MS;
    const share = inputs.pauseShares.get(task.id);
    if (share) {
      pauseFraction = share.fraction;
      pauseRelativeStart = share.relativeStart;
    }
    const focused = share ? actual * (1 - share.fraction) : actual;
    if (focused > estimate && actual > 0) overtimeFraction = (focused - estimate) / actual;
  } else if (done && completedAt !== null) {
    end = Math.max(completedAt, start + MINUTE_MS);
  } else if (done) {
    end = Math.max(start + estimate * MINUTE_MS, inputs.now);
  } else {
    end = start + estimate * MINUTE_MS;
  }

  const segments = segmentsOf(task, inputs);
  if (!done && segments) {
    const sum = segments.reduce((total, s) => total + s.durationMinutes, 0);
    if (sum > 0) end = start + sum * MINUTE_MS;
  }

  const block: DisplayBlock = {
    id: task.id,
    taskId: task.id,
    blockType: type.id,
    blockTypeName: type.name,
    blockColor: subtaskColorOf(task) ?? type.color ?? FALLBACK_BLOCK_COLOR,
    start: iso(start),
    end: iso(end),
    completed: done,
    title: task.title,
    category: task.category ?? null,
    isExternal: false,
    isOccurrence: false,
    pauseFraction: shown(pauseFraction),
    overtimeFraction: shown(overtimeFraction),
    segments,
  };
  if (pauseRelativeStart !== undefined) block.pauseRelativeStart = pauseRelativeStart;
  return block;
}

/**
 * The running session's task, drawn from the session itself: from its start (less the time
 * counted as done before it) for its own target, whatever estimate or start the task's copy on
 * this device holds.
 */
function sessionBlock(task: TaskRecord, running: RunningSession, inputs: BlockInputs): DisplayBlock | null {
  const began = instant(running.startedAt);
  if (began === null) return null;
  const start = began - Math.max(0, finiteNumber(running.offsetSeconds) ?? 0) * 1000;
  const block = taskBlock({ ...task, scheduledStart: iso(start) }, inputs);
  const target = positive(running.targetSeconds);
  if (block && target !== null && !block.completed) block.end = iso(start + target * 1000);
  return block;
}

function occurrenceBlock(occurrence: TaskOccurrence, inputs: BlockInputs): DisplayBlock | null {
  const at = occurrenceStart(occurrence);
  if (!at) return null;
  const recurring = inputs.recurring.find((r) => r.rule.id === occurrence.recurrenceId);
  const template = recurring?.template;
  const minutes =
    positive(recurring?.rule.durationMinutes) ?? positive(template?.estimatedMinutes) ?? DEFAULT_MINUTES;
  const start = at.getTime();
  const end = start + minutes * MINUTE_MS;
  if (end <= inputs.now) return null;
  const type = typeFor(inputs, template?.tags);
  return {
    id: `occ-${occurrence.id}`,
    taskId: null,
    occurrenceId: occurrence.id,
    blockType: type.id,
    blockTypeName: type.name,
    blockColor: type.color ?? FALLBACK_BLOCK_COLOR,
    start: iso(start),
    end: iso(end),
    completed: false,
    title: template?.title || 'Recurring Task',
    category: template?.category ?? null,
    isExternal: false,
    isOccurrence: true,
    pauseFraction: 0,
    overtimeFraction: 0,
    segments: null,
  };
}

function eventBlock(event: ExternalEvent, inputs: BlockInputs): DisplayBlock | null {
  const start = instant(event.startTime);
  const end = instant(event.endTime);
  if (start === null || end === null) return null;
  const source = inputs.sources.find((s) => s.id === event.sourceId);
  return {
    id: `external-${event.id}`,
    taskId: null,
    blockType: 'calendar',
    blockTypeName: 'Calendar',
    blockColor: source?.color || EVENT_FALLBACK_COLOR,
    start: iso(start),
    end: iso(end),
    completed: false,
    title: event.title,
    category: null,
    isExternal: true,
    isOccurrence: false,
    allDay: event.allDay === true,
    pauseFraction: 0,
    overtimeFraction: 0,
    segments: null,
  };
}

const byId = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);
const startMs = (block: DisplayBlock): number => Date.parse(block.start);
const endMs = (block: DisplayBlock): number => Date.parse(block.end);

/** Every block of the day, sorted by start. */
export function buildBlocks(inputs: BlockInputs): DisplayBlock[] {
  const today = todayLocalDate(new Date(inputs.now));
  const blocks: DisplayBlock[] = [];
  const running = inputs.focus.running ?? null;
  const focused = running
    ? (inputs.todayTasks.find((t) => t.id === running.taskId) ??
      inputs.tasks?.find((t) => t.id === running.taskId && !t.parentId))
    : undefined;
  for (const task of inputs.todayTasks) {
    const block = task === focused && running ? sessionBlock(task, running, inputs) : taskBlock(task, inputs);
    if (block) blocks.push(block);
  }
  if (focused && running && !inputs.todayTasks.includes(focused)) {
    const block = sessionBlock(focused, running, inputs);
    if (block) blocks.push(block);
  }
  for (const occurrence of inputs.occurrences) {
    if (occurrence.status !== 'pending' || occurrence.scheduledDate !== today) continue;
    const block = occurrenceBlock(occurrence, inputs);
    if (block) blocks.push(block);
  }
  for (const event of inputs.events) {
    const block = eventBlock(event, inputs);
    if (block) blocks.push(block);
  }
  // Equal starts fall back to the id, so every device lists the same bars in the same order.
  return blocks.sort((a, b) => startMs(a) - startMs(b) || byId(a.id, b.id));
}

function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * The blocks as shown while a session runs: the tasks planned after the focused one start no
 * earlier than the session can end. Events, occurrences, done and hand-moved tasks stay put.
 */
export function liveShift(
  blocks: readonly DisplayBlock[],
  focus: FocusView,
  handMoved: ReadonlySet<string>,
  now: number,
): DisplayBlock[] {
  const focusedId = focus.localTaskId ?? focus.remoteTaskId;
  const focused = focusedId ? blocks.find((b) => b.taskId === focusedId) : undefined;
  if (!focused) return [...blocks];

  const plannedEnd = endMs(focused);
  let cursor = Math.max(plannedEnd, now);
  if (focus.local) {
    const remaining = Math.max(0, focus.local.targetSeconds - focus.local.elapsedSeconds);
    cursor = Math.max(cursor, now + remaining * 1000);
  }
  const keepBefore = Math.max(startMs(focused), localMidnight(now));

  return blocks.map((block) => {
    if (block === focused) return block;
    const start = startMs(block);
    const end = endMs(block);
    if (start < keepBefore) return block;
    if (block.completed || !block.taskId || handMoved.has(block.taskId)) {
      cursor = Math.max(cursor, end);
      return block;
    }
    const shifted = Math.max(start, cursor);
    if (shifted - start <= NO_SHIFT_MS) {
      cursor = end;
      return block;
    }
    cursor = shifted + (end - start);
    return { ...block, start: iso(shifted), end: iso(cursor) };
  });
}

/**
 * The fill of the subtask a running sequence works on: its own colour, else the segment colour
 * of its place among its parent's subtasks; null when no sequence runs or it is not among them.
 */
export function activeSubtaskColor(
  run: SubtaskRun,
  tasks: readonly TaskRecord[],
  subtasksByParent: ReadonlyMap<string, readonly TaskRecord[]>,
): string | null {
  if (!run.active || !run.activeSubtaskId) return null;
  const subtask = tasks.find((t) => t.id === run.activeSubtaskId);
  if (!subtask?.parentId) return null;
  const siblings = subtasksByParent.get(subtask.parentId) ?? [];
  const index = siblings.findIndex((s) => s.id === subtask.id);
  if (index < 0) return null;
  return subtaskFillOf(siblings[index]) ?? segmentFill(index);
}
