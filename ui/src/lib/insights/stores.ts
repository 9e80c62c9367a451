// What the nudge card reads; the window's own stores unless a test gives others.
import type { Readable } from 'svelte/store';
import type { MoodEntryRecord } from '$lib/ipc/commands/mood';
import type { TaskRecord } from '$lib/ipc/commands/tasks';
import { checkinStore } from '$lib/stores/checkin';
import { insightsStore } from '$lib/stores/insights';
import { taskStore } from '$lib/stores/tasks';
import { timerStore } from '$lib/stores/timer';
import type { PatternInsight } from './types';

export interface NudgeStores {
  todayTasks: Readable<TaskRecord[]>;
  inboxTasks: Readable<TaskRecord[]>;
  allTasks: Readable<TaskRecord[]>;
  sessionActive: Readable<boolean>;
  timer: Readable<{ elapsedSeconds: number }>;
  recentEntries: Readable<MoodEntryRecord[]>;
  insights: Readable<{ insights: PatternInsight[] }>;
}

export function windowNudgeStores(): NudgeStores {
  return {
    todayTasks: taskStore.scheduledTasks,
    inboxTasks: taskStore.inboxTasks,
    allTasks: taskStore,
    sessionActive: timerStore.isSessionActive,
    timer: timerStore,
    recentEntries: checkinStore.recentEntries,
    insights: insightsStore,
  };
}
