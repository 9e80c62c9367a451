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
