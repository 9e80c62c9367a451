// What taking over a session that runs on another device plugs into the frame: its handlers and
// the banner shown once the session has moved to another device.
import type { FeaturePort } from '$lib/frame/ports';
import { remoteSessionHandlers } from './handlers';
import SessionTransferredBanner from './SessionTransferredBanner.svelte';

export const remoteSessionPort: FeaturePort = {
  remoteSessionHandlers,
  components: { SessionTransferredBanner },
};
