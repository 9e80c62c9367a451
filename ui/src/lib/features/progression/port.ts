// What the progression engine plugs into the frame: the store the sync reloads and the frame's
// create dialog reports a scheduled task to. The focus flows report to the store themselves.
import type { FeaturePort } from '$lib/frame/ports';
import { progressionStore } from '$lib/features/progression/store';

export const progressionPort: FeaturePort = {
  progression: {
    load: () => progressionStore.load(),
    trackTaskScheduled: () => progressionStore.trackTaskScheduled(),
  },
};
