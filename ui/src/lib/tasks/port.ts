// What the task data plugs into the frame: the window's task store with its today list, the
// block types the frame applies from the settings, and the category labels of the sidebar.
import { readable } from 'svelte/store';
import type { FeaturePort } from '$lib/frame/ports';
import { blockTypes } from '$lib/stores/blockTypes';
import { taskStore } from '$lib/stores/tasks';
import { categoryLabels } from './categories';

export const tasksPort: FeaturePort = {
  taskStore,
  todayTasks: taskStore.scheduledTasks,
  blockTypes,
  categories: readable(categoryLabels()),
};
