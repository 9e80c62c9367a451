// What the reminders add to the frame: their options in the settings page's reminders card.
import type { FeaturePort } from '$lib/frame/ports';
import ReminderSettings from './ReminderSettings.svelte';

export const remindersPort: FeaturePort = {
  settingsBlocks: [{ place: 'reminders', component: ReminderSettings }],
};
