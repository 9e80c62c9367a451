// What the badges plug into the focus sessions: each finished session's credited minutes and task
// category reach the badge tracking store. The frame itself hosts nothing of theirs.
import type { FeaturePort } from '$lib/frame/ports';
import { linkFocus } from '$lib/features/focus/links';
import { badgeTracking } from '$lib/features/badges/tracking';

linkFocus({
  trackBadgeSession: (minutes, category) => {
    badgeTracking.trackSessionComplete(minutes, category);
    return Promise.resolve(null);
  },
});

export const badgesPort: FeaturePort = {};
