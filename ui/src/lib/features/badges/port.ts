// What the badges plug into the frame: the focus flows report each finished session's credited
// minutes and task category to the badge tracking store.
import type { FeaturePort } from '$lib/frame/ports';
import { badgeTracking } from '$lib/features/badges/tracking';

export const badgesPort: FeaturePort = {
  badges: {
    trackSessionComplete: (minutes, category) => {
      badgeTracking.trackSessionComplete(minutes, category);
      return Promise.resolve(null);
    },
  },
};
