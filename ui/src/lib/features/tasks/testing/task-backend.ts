// The task commands answered from one list that they change, as the back end would: for tests
// and page scenarios that create, change and read back tasks. Framework-free, so a page can
// bundle it.
import type { CommandHandler } from '$lib/ipc/testing/fake-backend';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { filterAllTasks, type StatusFilter } from '$lib/features/tasks/pages';

/**
 * What "get_tasks" keeps under `activeSince`, as the database compares stored texts: tasks not
 * done, done ones planned or completed on or after the date, and the subtasks of all of these.
 */
export function activeTasks(tasks: readonly TaskRecord[], since: string): TaskRecord[] {
  const onOrAfter = (text: unknown): boolean => typeof text === 'string' && text >= since;
  const active = (t: TaskRecord): boolean => t.status !== 'done' || onOrAfter(t.scheduledStart) || onOrAfter(t.completedAt);
  const parents = new Set(tasks.filter(active).map((t) => t.id));
  return tasks.filter((t) => active(t) || (typeof t.parentId === 'string' && parents.has(t.parentId)));
}

/** "get_task_page" over a list: the page's own filter and order, then the page's slice. */
export function taskPageOf(tasks: readonly TaskRecord[], args: Record<string, unknown>) {
  const status = (typeof args.status === 'string' ? args.status : 'all') as StatusFilter;
  const category = typeof args.category === 'string' && args.category !== '' ? args.category : null;
  const search = typeof args.search === 'string' ? args.search : '';
  const offset = typeof args.offset === 'number' ? args.offset : 0;
  const limit = Number(args.limit);
  if (!Number.isInteger(limit) || limit < 1 || limit > 500) throw 'limit must lie between 1 and 500';
  const matching = filterAllTasks(tasks, status, category, search);
  const rows = matching.slice(offset, offset + limit);
  const ids = new Set(rows.map((t) => t.id));
  const topLevel = tasks.filter((t) => !t.parentId);
  return {
    tasks: rows,
    subtasks: tasks.filter((t) => typeof t.parentId === 'string' && ids.has(t.parentId)),
    shown: matching.length,
    total: topLevel.length,
    categories: [...new Set(topLevel.map((t) => t.category).filter((c): c is string => typeof c === 'string' && c !== ''))].sort(),
  };
}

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

  // Answers are copies, as read from a database: a record the page holds never changes under it.
  const copied =
    (handler: CommandHandler): CommandHandler =>
    (args) => {
      const answer = handler(args);
      return answer === undefined ? answer : JSON.parse(JSON.stringify(answer));
    };

  const handlers: Record<string, CommandHandler> = {
    get_tasks: ({ filter }) => {
      const f = (filter ?? {}) as { status?: string; parentId?: string; activeSince?: string };
      const from = f.activeSince ? activeTasks(tasks, f.activeSince) : tasks;
      return from.filter((t) => (!f.status || t.status === f.status) && (!f.parentId || t.parentId === f.parentId));
    },
    get_task_page: (args) => taskPageOf(tasks, args),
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
  return { tasks, handlers: Object.fromEntries(Object.entries(handlers).map(([name, h]) => [name, copied(h)])) };
}
