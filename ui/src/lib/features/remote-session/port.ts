// What taking over a session that runs on another device plugs into the frame: the mirror of that
// session, read once the start-up read this device's, its handlers and the banner shown once the session has moved to another device.
import { linkFocus } from '$lib/features/focus/links';
import { remoteSessionStore } from '$lib/features/focus/remote-session';
import { timerStore } from '$lib/features/focus/store';
import type { FeaturePort } from '$lib/frame/ports';
import { claimInProgress, claimWithResume, remoteSessionHandlers } from './handlers';
import { transferBannerHandlers, transferEvents } from './events';
import SessionTransferredBanner from './SessionTransferredBanner.svelte';

// Starting focus on the task the mirror shows claims that session, resumed here.
linkFocus({ claimRemote: () => claimWithResume(), claimInProgress });

export const remoteSessionPort: FeaturePort = {
  startupSteps: [{ phase: 'devices', run: () => remoteSessionStore.load() }],
  hostedHandlers: [remoteSessionHandlers, transferBannerHandlers],
  eventHandlers: transferEvents({ timer: timerStore }),
  components: { SessionTransferredBanner },
};
