// What the progression engine plugs into the frame: the store the sync reloads and the frame's
// create dialog reports a scheduled task to. The focus flows report to the store themselves.
import type { FeaturePort, SyncReload } from '$lib/frame/ports';
import { progressionStore } from '$lib/features/progression/store';

/** The progression read again after a sync that pulled changes. */
export function progressionReload(store: { load(): Promise<void> }): SyncReload {
  return () => void store.load().catch(() => {});
}

export const progressionPort: FeaturePort = {
  hooks: [{ taskCreated: () => progressionStore.trackTaskScheduled() }],
  syncReloads: [progressionReload(progressionStore)],
};
