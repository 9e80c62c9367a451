// What the update check plugs into the frame: its offer above the page. The settings page shows
// its row itself, and the window's root starts the store.
import type { FeaturePort } from '$lib/frame/ports';
import HostedUpdateBanner from './HostedUpdateBanner.svelte';

export const updaterPort: FeaturePort = {
  components: { UpdateBanner: HostedUpdateBanner },
};
