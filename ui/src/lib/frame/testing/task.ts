import type { TaskRecord } from '$lib/ipc/records';

/** A task with the fields the back end always sends, and the given ones. */
export function task(fields: Partial<TaskRecord> & { id: string }): TaskRecord {
  return { title: '', status: 'todo', createdAt: '2026-03-01T08:00:00+00:00', ...fields };
}
