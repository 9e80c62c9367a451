// What the progression engine plugs into the frame: the store the sync reloads and the focus
// flows report to, and the session announcement of the experience it returns.
import type { FeaturePort } from '$lib/frame/ports';
import { celebration } from '$lib/features/celebration/store';
import { progressionStore } from '$lib/features/progression/store';
import { num } from './record';

export const progressionPort: FeaturePort = {
  progression: {
    load: () => progressionStore.load(),
    trackTaskScheduled: () => progressionStore.trackTaskScheduled(),
    trackSessionComplete: (minutes, streak, multiplier) =>
      Promise.resolve(progressionStore.trackSessionComplete(minutes, streak, multiplier)),
    trackTaskComplete: (streak, taskId, category) =>
      Promise.resolve(progressionStore.trackTaskComplete(streak, taskId, category)),
  },
  celebrate: (kind, xp) => celebration.celebrate(kind, num(xp)),
};
