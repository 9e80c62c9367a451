import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

/**
 * A task or subtask as the back end sends it: the one task type of the interface. A subtask
 * names its parent in `parentId` and is ordered among its siblings by `position`.
 */
export interface TaskRecord {
  id: string;
  title: string;
  description?: string | null;
  status: string;
  estimatedMinutes?: number | null;
  actualMinutes?: number | null;
  scheduledStart?: string | null;
  dueDate?: string | null;
  parentId?: string | null;
  position?: number;
  tags?: string[] | null;
  category?: string | null;
  createdAt: string;
  completedAt?: string | null;
  [key: string]: unknown;
}

/** Every task and subtask, unfiltered. */
export function getTasks(call: Invoker = defaultInvoker): Promise<TaskRecord[]> {
  return call<TaskRecord[]>('get_tasks');
}

/** What "get_tasks" narrows to; no key narrows nothing. */
export interface TaskFilter {
  status?: string;
  parentId?: string;
  /** The UTC date of the planned start, "YYYY-MM-DD". */
  scheduledDate?: string;
}

/** A new task, or with `parentId` a new subtask. */
export interface CreateTaskRequest {
  title: string;
  description?: string;
  estimatedMinutes?: number;
  scheduledStart?: string;
  dueDate?: string;
  parentId?: string;
  tags?: string[];
  category?: string;
}

/**
 * The fields to change. Null would mean "unchanged", so the clear flags remove a start, an
 * estimate or a category; each wins over a value sent with it.
 */
export interface UpdateTaskRequest {
  title?: string;
  description?: string;
  status?: string;
  estimatedMinutes?: number;
  actualMinutes?: number;
  scheduledStart?: string;
  dueDate?: string;
  tags?: string[];
  category?: string;
  position?: number;
  clearScheduledStart?: boolean;
  clearEstimatedMinutes?: boolean;
  clearCategory?: boolean;
}

/** A task's own keys, then its subtasks by position and their counts. */
export type TaskWithSubtasks = TaskRecord & {
  subtasks: TaskRecord[];
  subtaskProgress: { total: number; completed: number; percentage: number };
};

export function getFilteredTasks(
  filter: TaskFilter | undefined,
  call: Invoker = defaultInvoker,
): Promise<TaskRecord[]> {
  return call<TaskRecord[]>('get_tasks', { filter });
}

export function createTask(request: CreateTaskRequest, call: Invoker = defaultInvoker): Promise<TaskRecord> {
  return call<TaskRecord>('create_task', { request });
}

export function updateTask(
  id: string,
  request: UpdateTaskRequest,
  call: Invoker = defaultInvoker,
): Promise<TaskRecord> {
  return call<TaskRecord>('update_task', { id, request });
}

export function deleteTask(id: string, call: Invoker = defaultInvoker): Promise<unknown> {
  return call('delete_task', { id });
}

export function getTaskWithSubtasks(id: string, call: Invoker = defaultInvoker): Promise<TaskWithSubtasks> {
  return call<TaskWithSubtasks>('get_task_with_subtasks', { id });
}

export function createSubtasksBatch(
  parentId: string,
  titles: string[],
  call: Invoker = defaultInvoker,
): Promise<TaskRecord[]> {
  return call<TaskRecord[]>('create_subtasks_batch', { request: { parentId, titles } });
}

export function reorderSubtasks(
  parentId: string,
  subtaskIds: string[],
  call: Invoker = defaultInvoker,
): Promise<unknown> {
  return call('reorder_subtasks', { request: { parentId, subtaskIds } });
}

/** A task's subtasks, by position. */
export function getSubtasks(parentId: string, call: Invoker = defaultInvoker): Promise<TaskRecord[]> {
  return call<TaskRecord[]>('get_subtasks', { parentId });
}
