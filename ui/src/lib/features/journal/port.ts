// What the check-ins plug into the frame: the window's check-in store (read again after a sync),
// the prompt the frame evaluates on its schedule, the dialog it hosts (open while the store says
// so, which keeps the frame's capture away) and the options of the settings card.
import type { FeaturePort, SyncReload } from '$lib/frame/ports';
import { checkinPrompt, checkinStore } from '$lib/features/journal/store';
import HostedCheckinDialog from './HostedCheckinDialog.svelte';
import MoodCheckinOptions from './MoodCheckinOptions.svelte';

/** Today's check-in read again after a sync, its dialog closed when the check-in is done. */
export function checkinReload(store: { loadTodayStatus(): Promise<void>; dismissIfCompleted(): void }): SyncReload {
  return () =>
    void store
      .loadTodayStatus()
      .then(() => store.dismissIfCompleted())
      .catch(() => {});
}

export const checkinPort: FeaturePort = {
  checkinStore,
  syncReloads: [checkinReload(checkinStore)],
  checkin: checkinPrompt,
  hostedDialogs: [HostedCheckinDialog],
  hostedHandlers: [() => ({ dialogOpen: checkinStore.showCheckinModal })],
  settingsBlocks: [{ place: 'mood', component: MoodCheckinOptions }],
};
