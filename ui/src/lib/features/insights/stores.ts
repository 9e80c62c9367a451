// What the nudge card reads; the window's own stores unless a test gives others.
import type { Readable } from 'svelte/store';
import type { MoodEntryRecord } from '$lib/features/journal/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { checkinStore } from '$lib/features/journal/store';
import { insightsStore, type InsightsStore } from '$lib/features/insights/store';
import { onSync as onWindowSync, type SyncListener } from '$lib/features/sync/store';
import { taskStore } from '$lib/features/tasks/store';
import { timerStore } from '$lib/features/focus/store';
import type { PatternInsight } from './types';

export interface NudgeStores {
  todayTasks: Readable<TaskRecord[]>;
  inboxTasks: Readable<TaskRecord[]>;
  allTasks: Readable<TaskRecord[]>;
  sessionActive: Readable<boolean>;
  timer: Readable<{ elapsedSeconds: number }>;
  recentEntries: Readable<MoodEntryRecord[]>;
  insights: Readable<{ insights: PatternInsight[] }>;
  /** Has the insights loaded for the card: they are no longer only the History tab's. */
  loadInsights?: () => void;
}

export interface InsightsKeeperDeps {
  insights: Pick<InsightsStore, 'load'>;
  onSync: (listener: SyncListener) => () => void;
}

/**
 * Loads the insights the first time a page asks, and again after every sync that pulled
 * records, for the window's life: once per window, however often the page is opened.
 */
export function createInsightsKeeper(deps: InsightsKeeperDeps): () => void {
  let started = false;
  return () => {
    if (started) return;
    started = true;
    void deps.insights.load();
    deps.onSync(() => void deps.insights.load());
  };
}

const keepWindowInsights = createInsightsKeeper({ insights: insightsStore, onSync: onWindowSync });

export function windowNudgeStores(): NudgeStores {
  return {
    todayTasks: taskStore.scheduledTasks,
    inboxTasks: taskStore.inboxTasks,
    allTasks: taskStore,
    sessionActive: timerStore.isSessionActive,
    timer: timerStore,
    recentEntries: checkinStore.recentEntries,
    insights: insightsStore,
    loadInsights: keepWindowInsights,
  };
}
