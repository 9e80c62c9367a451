// What the calendars plug into the frame: the sources and the loaded events for the day views,
// their loader, and the settings page's calendar card.
import type { FeaturePort } from '$lib/frame/ports';
import { calendarSources, externalEvents } from '$lib/features/calendar/store';
import CalendarSyncSection from './CalendarSyncSection.svelte';

export const calendarPort: FeaturePort = {
  calendarSources,
  externalEvents,
  loadForDateRange: (start, end) => externalEvents.loadForDateRange(start, end),
  settingsBlocks: [{ place: 'calendar', component: CalendarSyncSection }],
};
