// The thought-trap prompt of one frame: whether it is open, and the focus session it follows.
// The focus flows hold a finished session here and open the prompt after it; the tray, the
// journal's button and the dialog's own close go through the handler set's context member.
import { get, writable, type Writable } from 'svelte/store';
import { perFrame, type EventHandler, type FrameState, type HandlerSet } from '$lib/frame/ports';

export interface ThoughtTrapPrompt {
  open: Writable<boolean>;
  /** The session a finished focus run left; held until the prompt closes. */
  sessionId: Writable<string | null>;
}

export const thoughtTrapFor = perFrame<ThoughtTrapPrompt>(() => ({ open: writable(false), sessionId: writable(null) }));

export function thoughtTrapHandlers(frame: FrameState): HandlerSet {
  const { open, sessionId } = thoughtTrapFor(frame);
  return {
    context: {
      setShowThoughtTrapPrompt: (show) => {
        open.set(show);
        if (!show) sessionId.set(null);
      },
    },
    dialogOpen: open,
  };
}

/** The tray's and the shortcut's ask for the prompt, heard while the journal is on. */
export const thoughtTrapEvents: EventHandler[] = [
  {
    event: 'show-thought-trap',
    handle: (_, { frame, settings }) => {
      if (get(settings).thoughtTrapEnabled) thoughtTrapFor(frame).open.set(true);
    },
  },
];
