// What the recurring tasks plug into the frame: the active rules and a week of occurrences read
// once the start-up's splash went, and the occurrences still to do counted in the sidebar with the
// tasks they are listed with.
import { derived } from 'svelte/store';
import type { FeaturePort } from '$lib/frame/ports';
import { todayLocalDate } from '$lib/util/time';
import { occurrenceStore, recurringTaskStore, type OccurrenceStore, type RecurringTaskStore } from './store';

/** The local date `days` calendar days after that of `now`. */
function dateAfter(now: Date, days: number): string {
  const shifted = new Date(now);
  shifted.setDate(shifted.getDate() + days);
  return todayLocalDate(shifted);
}

export function recurringPortOver(
  recurring: Pick<RecurringTaskStore, 'load'>,
  occurrences: Pick<OccurrenceStore, 'load' | 'todaysPending' | 'weekPending'>,
): FeaturePort {
  return {
    startupSteps: [
      { phase: 'loaded', run: () => recurring.load() },
      { phase: 'loaded', run: (now) => occurrences.load(todayLocalDate(now), dateAfter(now, 7)) },
    ],
    sidebar: [
      {
        counts: derived([occurrences.todaysPending, occurrences.weekPending], ([today, week]) => ({
          today: today.length,
          upcoming: week.length,
        })),
      },
    ],
  };
}

export const recurringPort: FeaturePort = recurringPortOver(recurringTaskStore, occurrenceStore);
