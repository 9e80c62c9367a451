// The cascade: when a start runs late or a session runs long, today's later open tasks move by the
// delay. The focus flow runs it as a session ends, the day plan as tasks are moved.
import { get, type Readable } from 'svelte/store';
import type { TaskRecord, UpdateTaskRequest } from '$lib/ipc/records';

/** The longest delay a cascade moves tasks by. */
export const CASCADE_CAP_MINUTES = 480;
const MINUTE_MS = 60_000;

export type UpdateTask = (id: string, changes: UpdateTaskRequest) => Promise<unknown>;

/** The planned start in epoch ms; null without one or when it does not read as an instant. */
export function startMs(task: TaskRecord): number | null {
  if (typeof task.scheduledStart !== 'string' || task.scheduledStart === '') return null;
  const ms = Date.parse(task.scheduledStart);
  return Number.isNaN(ms) ? null : ms;
}

const iso = (ms: number): string => new Date(ms).toISOString();
const byStart = (a: TaskRecord, b: TaskRecord): number => (startMs(a) as number) - (startMs(b) as number);

/** The open tasks of the list other than `excludeId` that start at or after `afterMs`, by start. */
function laterOpenTasks(tasks: TaskRecord[], excludeId: string | null, afterMs: number): TaskRecord[] {
  return tasks
    .filter((t) => t.id !== excludeId && t.status !== 'done')
    .filter((t) => {
      const s = startMs(t);
      return s !== null && s >= afterMs;
    })
    .sort(byStart);
}

export interface CascadeDeps {
  /** Today's list. */
  todayTasks: Readable<TaskRecord[]>;
  updateTask: UpdateTask;
}

/** Moves today's open tasks that start at or after `afterMs` later by the delay, one by one. */
export async function cascade(
  deps: CascadeDeps,
  excludeTaskId: string,
  afterMs: number,
  delayMs: number,
): Promise<void> {
  let delay = delayMs;
  if (delay > CASCADE_CAP_MINUTES * MINUTE_MS) {
    console.warn(
      `[AutoStart] Cascade delay ${Math.round(delay / MINUTE_MS)}min capped to ${CASCADE_CAP_MINUTES}min`,
    );
    delay = CASCADE_CAP_MINUTES * MINUTE_MS;
  }
  const later = laterOpenTasks(get(deps.todayTasks), excludeTaskId, afterMs);
  for (const t of later) {
    const from = startMs(t) as number;
    const to = from + delay;
    console.log(`[AutoStart] Moving "${t.title}" from ${iso(from)} to ${iso(to)}`);
    await deps.updateTask(t.id, { scheduledStart: iso(to) });
  }
  if (later.length > 0) {
    console.log(
      `[AutoStart] Cascaded ${later.length} task(s) forward by ${Math.round(delay / MINUTE_MS)}min`,
    );
  }
}

export interface CompletionCascadeDeps extends CascadeDeps {
  now(): number;
  markEdit(): void;
}

/**
 * Run as a focus session on the task ends: when work ran past the start of the next open tasks,
 * those tasks move by the overrun (at most the cascade cap).
 */
export async function completionCascade(deps: CompletionCascadeDeps, taskId: string): Promise<void> {
  deps.markEdit();
  const today = get(deps.todayTasks);
  const own = today.find((t) => t.id === taskId);
  const reference = (own && startMs(own)) ?? 0;
  const later = laterOpenTasks(today, taskId, reference);
  if (later.length === 0) return;
  const earliest = startMs(later[0]) as number;
  const at = deps.now();
  if (at <= earliest) return;
  const delay = Math.min(at - earliest, CASCADE_CAP_MINUTES * MINUTE_MS);
  console.log(
    `[Completion] Persisting cascade: shifting ${later.length} task(s) forward by ` +
      `${Math.round(delay / MINUTE_MS)}min (skipping tasks before ${iso(earliest)})`,
  );
  await cascade(deps, taskId, earliest, delay);
}
