// What the check-ins plug into the frame: the window's check-in store, the prompt the frame
// evaluates on its schedule, the dialog it hosts and the options of the settings card.
import type { FeaturePort } from '$lib/frame/ports';
import { checkinPrompt, checkinStore } from '$lib/features/journal/store';
import CheckinDialog from './CheckinDialog.svelte';
import MoodCheckinOptions from './MoodCheckinOptions.svelte';

export const checkinPort: FeaturePort = {
  checkinStore,
  checkin: checkinPrompt,
  components: { CheckinModal: CheckinDialog },
  settingsSlots: { MoodCheckinOptions },
};
