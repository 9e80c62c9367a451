// The task commands answered from one list that they change, as the back end would: for tests
// and page scenarios that create, change and read back tasks. Framework-free, so a page can
// bundle it.
import type { CommandHandler } from '$lib/ipc/testing/fake-backend';
import type { TaskRecord } from '$lib/features/tasks/commands';

export interface TaskBackend {
  tasks: TaskRecord[];
  handlers: Record<string, CommandHandler>;
}

export function taskBackend(initial: TaskRecord[] = [], clock: () => Date = () => new Date()): TaskBackend {
  const tasks = initial.map((t) => ({ ...t }));
  let counter = 0;

  const find = (id: unknown): TaskRecord => {
    const found = tasks.find((t) => t.id === id);
    if (!found) throw `Task not found: ${String(id)}`;
    return found;
  };
  const subtasksOf = (parentId: unknown): TaskRecord[] =>
    tasks.filter((t) => t.parentId === parentId).sort((a, b) => (a.position ?? 0) - (b.position ?? 0));

  const handlers: Record<string, CommandHandler> = {
    get_tasks: ({ filter }) => {
      const f = (filter ?? {}) as { status?: string; parentId?: string };
      return tasks.filter((t) => (!f.status || t.status === f.status) && (!f.parentId || t.parentId === f.parentId));
    },
    create_task: ({ request }) => {
      const r = request as Record<string, unknown>;
      counter += 1;
      const created: TaskRecord = {
        ...r,
        id: `task-${counter}`,
        title: String(r.title ?? ''),
        status: r.scheduledStart ? 'scheduled' : 'inbox',
        tags: (r.tags as string[] | undefined) ?? [],
        position: r.parentId ? subtasksOf(r.parentId).length : 0,
        createdAt: clock().toISOString(),
      };
      tasks.push(created);
      return created;
    },
    update_task: ({ id, request }) => {
      const task = find(id);
      const { clearScheduledStart, clearEstimatedMinutes, clearCategory, ...fields } = request as Record<string, unknown>;
      for (const [key, value] of Object.entries(fields)) if (value !== null && value !== undefined) task[key] = value;
      if (clearScheduledStart) delete task.scheduledStart;
      if (clearEstimatedMinutes) delete task.estimatedMinutes;
      if (clearCategory) delete task.category;
      if (fields.status === 'done' && !task.completedAt) task.completedAt = clock().toISOString();
      return { ...task };
    },
    delete_task: ({ id }) => {
      const at = tasks.findIndex((t) => t.id === id);
      if (at < 0) throw `Task not found: ${String(id)}`;
      tasks.splice(at, 1);
      return null;
    },
    get_subtasks: ({ parentId }) => subtasksOf(parentId),
    get_task_with_subtasks: ({ id }) => {
      const subtasks = subtasksOf(id);
      const completed = subtasks.filter((s) => s.status === 'done').length;
      return {
        ...find(id),
        subtasks,
        subtaskProgress: {
          total: subtasks.length,
          completed,
          percentage: subtasks.length ? Math.round((completed / subtasks.length) * 100) : 0,
        },
      };
    },
    reorder_subtasks: ({ request }) => {
      const { subtaskIds } = request as { subtaskIds: string[] };
      subtaskIds.forEach((sid, i) => (find(sid).position = i));
      return null;
    },
    get_repeat_task_suggestions: () => [],
  };
  return { tasks, handlers };
}
