// What the task data plugs into the frame: the window's task list, its load at the start-up and its
// reaction to a change made elsewhere, the block types taken from the settings the frame reads,
// the sidebar's counts and category labels, and the reloads after a sync.
import { derived, get, readable } from 'svelte/store';
import type { FeaturePort } from '$lib/frame/ports';
import { blockTypes, type BlockTypeStore } from '$lib/features/tasks/block-types';
import { occurrenceStore, type OccurrenceStore } from '$lib/features/recurring/store';
import { taskStore, type TaskStore } from '$lib/features/tasks/store';
import { categoryLabels } from './categories';
import { taskEvents } from './events';
import { taskReloads } from './reloads';

type PortTasks = Pick<TaskStore, 'subscribe' | 'load' | 'scheduledTasks' | 'inboxTasks' | 'upcomingTasks'> &
  Partial<Pick<TaskStore, 'topLevelCount'>>;

async function loadTasks(tasks: PortTasks): Promise<void> {
  console.log('[Init] Calling tasks.load()...');
  await tasks.load();
  console.log(
    '[Init] tasks.load() completed, $scheduledTasks:',
    get(tasks.scheduledTasks).length,
    '$inboxTasks:',
    get(tasks.inboxTasks).length,
  );
}

export function tasksPortOver(
  tasks: PortTasks,
  types: Pick<BlockTypeStore, 'applyFromSettings'>,
  occurrences: Pick<OccurrenceStore, 'load'>,
): FeaturePort {
  const topLevelCount = tasks.topLevelCount ?? readable<number | null>(null);
  return {
    taskList: tasks,
    startupSteps: [{ phase: 'tasks', run: () => loadTasks(tasks) }],
    hooks: [
      {
        settingsLoaded: (settings) => {
          const list = settings.customBlockTypes;
          if (Array.isArray(list) && list.length > 0) types.applyFromSettings(list);
        },
      },
    ],
    sidebar: [
      {
        counts: derived(
          [tasks, tasks.scheduledTasks, tasks.upcomingTasks, topLevelCount],
          ([all, today, upcoming, counted]) => ({
            today: today.length,
            upcoming: upcoming.length,
            // The store holds only what the day needs; every task is counted by the database.
            all: counted ?? all.filter((task) => !task.parentId).length,
          }),
        ),
        categoryLabels: readable(categoryLabels()),
      },
    ],
    eventHandlers: taskEvents(tasks),
    syncReloads: taskReloads(tasks, occurrences),
  };
}

export const tasksPort: FeaturePort = tasksPortOver(taskStore, blockTypes, occurrenceStore);
