// What the task data plugs into the frame: the window's task store and its reaction to a change
// made elsewhere, the block types the frame applies from the settings, the category labels of the
// sidebar, and the recurring tasks and occurrences the frame loads at start and after a sync.
import { readable } from 'svelte/store';
import type { FeaturePort } from '$lib/frame/ports';
import { blockTypes } from '$lib/features/tasks/block-types';
import { occurrenceStore, recurringTaskStore } from '$lib/features/recurring/store';
import { taskStore } from '$lib/features/tasks/store';
import { categoryLabels } from './categories';
import { taskEvents } from './events';
import { taskReloads } from './reloads';

export const tasksPort: FeaturePort = {
  taskStore,
  recurringStore: recurringTaskStore,
  occurrenceStore,
  blockTypes,
  categories: readable(categoryLabels()),
  eventHandlers: taskEvents(taskStore),
  syncReloads: taskReloads(taskStore, occurrenceStore),
};
