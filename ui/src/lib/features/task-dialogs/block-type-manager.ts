// Deleting a block type: who still carries its tag, and what the user is asked first.
import type { TaskRecord } from '$lib/features/tasks/commands';

/** The not-done tasks and subtasks that carry the tag. */
export function tasksUsing(tasks: readonly TaskRecord[], tagName: string): TaskRecord[] {
  return tasks.filter((t) => t.status !== 'done' && Array.isArray(t.tags) && t.tags.includes(tagName));
}

export function deleteConfirmText(count: number, name: string): string {
  const many = count > 1;
  return (
    `${count}${many ? ' tasks' : ' task'}${many ? ' use' : ' uses'} "${name}". ` +
    `Deleting it removes the label from ${many ? 'those tasks' : 'that task'}.`
  );
}
