// What the calendars plug into the frame: the day views' events from yesterday to tomorrow, read
// once the start-up started the first sync, and the settings page's calendar card.
import type { FeaturePort } from '$lib/frame/ports';
import { externalEvents } from '$lib/features/calendar/store';
import CalendarSyncSection from './CalendarSyncSection.svelte';

/** Yesterday's start to tomorrow's end, local time. */
export function daysAround(now: Date): { from: Date; to: Date } {
  const from = new Date(now);
  from.setDate(from.getDate() - 1);
  from.setHours(0, 0, 0, 0);
  const to = new Date(now);
  to.setDate(to.getDate() + 1);
  to.setHours(23, 59, 59, 999);
  return { from, to };
}

export function calendarPortOver(events: { loadForDateRange(start: Date, end: Date): Promise<void> }): FeaturePort {
  return {
    startupSteps: [
      {
        phase: 'online',
        run: (now) => {
          const { from, to } = daysAround(now);
          return events.loadForDateRange(from, to).catch((e) => console.error('[Init] Calendar load failed:', e));
        },
      },
    ],
    settingsBlocks: [{ place: 'calendar', component: CalendarSyncSection }],
  };
}

export const calendarPort: FeaturePort = calendarPortOver(externalEvents);
