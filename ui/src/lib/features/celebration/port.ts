// What the progress stores every completion talks to plug into the frame: the statistics the
// frame loads at start (read again after a sync), and the celebration toast it shows while
// gamification is on. The tones follow
// the sound settings for the life of the window.
import { settingsStore } from '$lib/features/settings/store';
import type { FeaturePort } from '$lib/frame/ports';
import { celebration, followSettings } from '$lib/features/celebration/store';
import { statsStore } from '$lib/features/stats/store';
import CelebrationToast from './CelebrationToast.svelte';

followSettings(celebration, settingsStore);

export const celebrationPort: FeaturePort = {
  statsStore,
  syncReloads: [() => void statsStore.load().catch(() => {})],
  components: { CelebrationOverlay: CelebrationToast },
};
