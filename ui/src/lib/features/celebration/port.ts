// What the celebrations plug into the frame: the celebration toast it shows while gamification is
// on. The tones follow the sound settings for the life of the window.
import { settingsStore } from '$lib/features/settings/store';
import type { FeaturePort } from '$lib/frame/ports';
import { celebration, followSettings } from '$lib/features/celebration/store';
import CelebrationToast from './CelebrationToast.svelte';

followSettings(celebration, settingsStore);

export const celebrationPort: FeaturePort = {
  components: { CelebrationOverlay: CelebrationToast },
};
