// The stores an occurrence card acts through; the window's own unless a test gives others.
import type { Readable } from 'svelte/store';
import { notifications } from '$lib/frame/toasts/store';
import type { RecurringTask } from '$lib/features/recurring/commands';
import { celebration, type CelebrationStore } from '$lib/features/celebration/store';
import { occurrenceStore, recurringTaskStore, type OccurrenceStore } from '$lib/features/recurring/store';
import { statsStore, type StatsStore } from '$lib/features/stats/store';

export interface OccurrenceCardStores {
  occurrences: Pick<OccurrenceStore, 'complete' | 'skip'>;
  recurring: Readable<RecurringTask[]> & { delete(ruleId: string): Promise<boolean> };
  celebration: Pick<CelebrationStore, 'celebrate'>;
  stats: Pick<StatsStore, 'refresh'>;
  /** The error toast of an action, without error text. */
  notify: (action: string) => void;
}

export function windowOccurrenceStores(): OccurrenceCardStores {
  return {
    occurrences: occurrenceStore,
    recurring: recurringTaskStore,
    celebration,
    stats: statsStore,
    notify: (action) => void notifications.error(action),
  };
}

export const OCCURRENCE_STATUS: Record<string, { label: string; tint: string }> = {
  pending: { label: 'Pending', tint: 'butter' },
  completed: { label: 'Done', tint: 'mint' },
  skipped: { label: 'Skipped', tint: 'lilac' },
  missed: { label: 'Missed', tint: 'peach' },
};
