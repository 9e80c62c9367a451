// What the task list reads again after a sync that pulled changes: the tasks, unless one was
// edited here a moment ago, and the week's occurrences of the recurring tasks with them.
import type { SyncReload } from '$lib/frame/ports';
import { dayOffset } from '$lib/frame/runtime';
import { todayLocalDate } from '$lib/util/time';

export function taskReloads(
  tasks: { load(): Promise<void> },
  occurrences: { load(start: string, end: string): Promise<void> },
): SyncReload[] {
  return [
    ({ result, recentLocalEdit, now }) => {
      // Reloading over an edit made here would undo it on screen.
      if (!(result.tasks_pulled > 0 && !recentLocalEdit)) return;
      console.log('[SyncComplete] Reloading tasks...');
      void tasks.load().catch(() => {});
      void occurrences.load(todayLocalDate(now), todayLocalDate(dayOffset(now, 7))).catch(() => {});
    },
  ];
}
