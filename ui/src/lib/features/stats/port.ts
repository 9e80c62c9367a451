// What the statistics plug into the frame: their load at the start-up and after a sync (and after
// the note above the page was resolved, which changes the minutes counted), and the sidebar's
// streak.
import { derived } from 'svelte/store';
import type { FeaturePort } from '$lib/frame/ports';
import { statsStore, type StatsStore } from './store';

/** The statistics' part of the frame over `stats`. */
export function statsPortOver(stats: Pick<StatsStore, 'subscribe' | 'load'>): FeaturePort {
  const load = () => void stats.load().catch(() => {});
  return {
    startupSteps: [{ phase: 'begin', run: () => stats.load() }],
    hooks: [{ noteResolved: load }],
    syncReloads: [load],
    sidebar: [{ streak: derived(stats, (s) => s.currentStreakDays) }],
  };
}

export const statsPort: FeaturePort = statsPortOver(statsStore);
