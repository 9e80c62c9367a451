// What the calendars plug into the frame: the loader of the day views' events, which the start-up
// runs, and the settings page's calendar card.
import type { FeaturePort } from '$lib/frame/ports';
import { externalEvents } from '$lib/features/calendar/store';
import CalendarSyncSection from './CalendarSyncSection.svelte';

export const calendarPort: FeaturePort = {
  loadForDateRange: (start, end) => externalEvents.loadForDateRange(start, end),
  settingsBlocks: [{ place: 'calendar', component: CalendarSyncSection }],
};
