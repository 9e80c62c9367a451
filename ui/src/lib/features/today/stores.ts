// The stores the today page reads and acts through; the window's own unless a test gives others.
import type { Readable } from 'svelte/store';
import { notifications } from '$lib/frame/toasts/store';
import type { TaskOccurrence } from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { progressionStore } from '$lib/features/progression/store';
import { occurrenceStore } from '$lib/features/recurring/store';
import { statsStore } from '$lib/features/stats/store';
import { taskStore, type TaskStore } from '$lib/features/tasks/store';
import { timerStore, type TimerStore, type TimerStoreState } from '$lib/features/focus/store';

export interface TodayStores {
  tasks: Pick<TaskStore, 'subscribe' | 'create' | 'update' | 'scheduledTasks' | 'inboxTasks'>;
  timer: Readable<TimerStoreState> & { activeTaskId: Readable<string | null> };
  /** The store the focus panel, its banner and the session card act on. */
  focus: TimerStore;
  occurrences: Readable<TaskOccurrence[]> & { todaysOccurrences: Readable<TaskOccurrence[]> };
  stats: Readable<{ currentStreakDays: number }>;
  trackTaskComplete(streak: number, taskId: string, category: string | null): void;
  /** The error toast of an action. */
  notify: (action: string) => void;
}

export function windowTodayStores(): TodayStores {
  return {
    tasks: taskStore,
    timer: timerStore,
    focus: timerStore,
    occurrences: occurrenceStore,
    stats: statsStore,
    trackTaskComplete: (streak, id, category) => void progressionStore.trackTaskComplete(streak, id, category),
    notify: (action) => void notifications.error(action),
  };
}

export type { TaskRecord };
