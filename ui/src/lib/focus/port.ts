// What the focus sessions plug into the frame: the window's timer and remote-session stores.
import type { FeaturePort } from '$lib/frame/ports';
import { remoteSessionStore } from '$lib/stores/remoteSession';
import { timerStore } from '$lib/stores/timer';

export const focusPort: FeaturePort = {
  timerStore,
  remoteSession: remoteSessionStore,
};
