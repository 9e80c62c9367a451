// The back end's word that this device's session moved to another: the session here is let go
// and the frame's banner names the device for a few seconds.
import { get } from 'svelte/store';
import { perFrame, type EventHandler, type FrameState, type HandlerSet } from '$lib/frame/ports';
import { clearLocalActiveSession } from '$lib/features/focus/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

const BANNER_MS = 5000;

/** The banner's hiding of one frame, kept so that the frame's end can stop it. */
const bannerFor = perFrame(() => ({ stop: null as (() => void) | null }));

export interface TransferEventDeps {
  timer: { clearLocalSession(): void };
  invoke?: Invoker;
}

export function transferEvents({ timer, invoke = defaultInvoker }: TransferEventDeps): EventHandler[] {
  return [
    {
      event: 'session-transferred',
      handle: async (payload, { frame, timers }) => {
        if (get(frame.recentOwnTakeover)) {
          console.log('[Takeover] Ignoring session-transferred event (we did the takeover)');
          return;
        }
        frame.sessionTransferredAway.set(true);
        timer.clearLocalSession();
        try {
          await clearLocalActiveSession(invoke);
        } catch (e) {
          console.error('[Takeover] Failed to clear local active session:', e);
        }
        const to = (payload as { transferred_to?: unknown } | null)?.transferred_to;
        frame.transferredToDevice.set(typeof to === 'string' && to !== '' ? to : 'another device');
        frame.transferBannerVisible.set(true);
        const banner = bannerFor(frame);
        banner.stop?.();
        const id = timers.setTimeout(() => {
          banner.stop = null;
          frame.transferBannerVisible.set(false);
        }, BANNER_MS);
        banner.stop = () => {
          banner.stop = null;
          timers.clearTimeout(id);
        };
      },
    },
  ];
}

/** Stops the banner's hiding when the frame goes. */
export function transferBannerHandlers(frame: FrameState): HandlerSet {
  return { destroy: () => bannerFor(frame).stop?.() };
}
