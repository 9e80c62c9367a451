import { defaultInvoker, type Invoker } from '../invoker';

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
