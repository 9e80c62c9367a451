// The task list's reaction to the back end's word that tasks changed behind it.
import { get } from 'svelte/store';
import type { EventHandler } from '$lib/frame/ports';

// A change made here a moment ago is already in the list; reading it again would race the edit.
const TASKS_CHANGED_GUARD_MS = 5000;

export function taskEvents(tasks: { load(): Promise<void> }): EventHandler[] {
  return [
    {
      event: 'tasks-changed',
      handle: (_, { frame, clock }) => {
        if (clock().getTime() - get(frame.lastLocalTaskUpdateAt) < TASKS_CHANGED_GUARD_MS) {
          console.log('[TasksChanged] Skipping reload, local edit guard active');
          return;
        }
        return tasks.load();
      },
    },
  ];
}
