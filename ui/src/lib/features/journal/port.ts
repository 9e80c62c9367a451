// What the check-ins plug into the frame: the window's check-in store (set up once the start-up's
// splash went, read again after a sync), the prompt checked every minute, the dialog it hosts (open while the store says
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
  startupSteps: [{ phase: 'loaded', run: () => checkinStore.init() }],
  hooks: [
    {
      everyMinute: (autoStartEnabled) =>
        checkinPrompt
          .checkinPromptCheck(autoStartEnabled)
          .catch((e) => console.error('[Init] Check-in prompt check failed:', e)),
    },
  ],
  syncReloads: [checkinReload(checkinStore)],
  hostedDialogs: [HostedCheckinDialog],
  hostedHandlers: [() => ({ dialogOpen: checkinStore.showCheckinModal })],
  settingsBlocks: [{ place: 'mood', component: MoodCheckinOptions }],
};
