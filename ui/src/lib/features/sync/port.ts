// What synchronisation plugs into the frame: the window's sync store, the account card with its
// "Sync" block, and the taking over of a session that runs on another device.
import type { FeaturePort } from '$lib/frame/ports';
import { remoteSessionHandlers } from '$lib/features/remote-session/handlers';
import SessionTransferredBanner from '$lib/features/remote-session/SessionTransferredBanner.svelte';
import { syncStore } from '$lib/features/sync/store';
import AccountSyncSection from './AccountSyncSection.svelte';

export const syncPort: FeaturePort = {
  syncStore: {
    status: syncStore.status,
    sync: () => syncStore.sync(),
    startPeriodicSync: () => syncStore.startPeriodicSync(),
    stopPeriodicSync: () => syncStore.stopPeriodicSync(),
    onSyncComplete: (callback) => syncStore.onSync(callback),
    startSse: () => syncStore.startSse(),
    stopSse: () => syncStore.stopSse(),
  },
  remoteSessionHandlers,
  components: { SessionTransferredBanner },
  settingsSlots: { AccountSection: AccountSyncSection },
};
