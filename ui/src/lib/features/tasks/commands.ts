import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { CreateTaskRequest, TaskRecord, UpdateTaskRequest } from '$lib/ipc/records';
export type { CreateTaskRequest, TaskRecord, UpdateTaskRequest } from '$lib/ipc/records';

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
  /**
   * "YYYY-MM-DD": only tasks not done, done ones planned or completed on or after this UTC date,
   * and the subtasks of all of these.
   */
  activeSince?: string;
}

/** What the all-tasks list asks for: its status chip, category chip and search text. */
export interface TaskPageQuery {
  status?: 'all' | 'inbox' | 'scheduled' | 'done';
  category?: string;
  /** Lower-cased; the back end trims it. */
  search?: string;
  offset?: number;
  limit: number;
}

/** One page of the all-tasks list, the subtasks of its rows, and the list's counts. */
export interface TaskPage {
  tasks: TaskRecord[];
  subtasks: TaskRecord[];
  /** Top-level tasks the query matches. */
  shown: number;
  /** Every top-level task. */
  total: number;
  /** The categories top-level tasks carry. */
  categories: string[];
}

export function getTaskPage(query: TaskPageQuery, call: Invoker = defaultInvoker): Promise<TaskPage> {
  return call<TaskPage>('get_task_page', { ...query });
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
