// What the task data plugs into the frame: the window's task store with its today list, the
// block types the frame applies from the settings, the category labels of the sidebar, and the
// recurring tasks and occurrences the frame loads at start and after a sync.
import { readable } from 'svelte/store';
import type { FeaturePort } from '$lib/frame/ports';
import { blockTypes } from '$lib/stores/blockTypes';
import { occurrenceStore, recurringTaskStore } from '$lib/stores/recurring';
import { taskStore } from '$lib/stores/tasks';
import { categoryLabels } from './categories';

export const tasksPort: FeaturePort = {
  taskStore,
  todayTasks: taskStore.scheduledTasks,
  recurringStore: recurringTaskStore,
  occurrenceStore,
  blockTypes,
  categories: readable(categoryLabels()),
};
