// What synchronisation plugs into the frame: the window's sync runs and the account card with its
// "Sync" block. A sign-in starts its live events and a run, a sign-out stops them.
import { linkSession } from '$lib/features/auth/store';
import type { FeaturePort } from '$lib/frame/ports';
import { syncStore } from '$lib/features/sync/store';

linkSession({ sync: syncStore });
import AccountSyncSection from './AccountSyncSection.svelte';

export const syncPort: FeaturePort = {
  sync: {
    status: syncStore.status,
    sync: (options) => syncStore.sync(options),
    startPeriodicSync: () => syncStore.startPeriodicSync(),
    stopPeriodicSync: () => syncStore.stopPeriodicSync(),
    onSyncComplete: (callback) => syncStore.onSync(callback),
  },
  // In place of the account block the sign-in plugged in.
  settingsBlocks: [{ place: 'account', component: AccountSyncSection }],
};
