// What the data export plugs into the frame: its dialog, opened through the context by the
// settings page, with its open flag kept here for each frame.
import { writable, type Writable } from 'svelte/store';
import type { FeaturePort, FrameState, HandlerSet } from '$lib/frame/ports';
import HostedExportDialog from './HostedExportDialog.svelte';

const flags = new WeakMap<FrameState, Writable<boolean>>();

/** Whether the frame's export dialog is open; shared by its handlers and the dialog it hosts. */
export function exportOpenFor(frame: FrameState): Writable<boolean> {
  let open = flags.get(frame);
  if (!open) {
    open = writable(false);
    flags.set(frame, open);
  }
  return open;
}

export function exportHandlers(frame: FrameState): HandlerSet {
  const open = exportOpenFor(frame);
  return {
    context: { setShowDataExportDialog: (show) => open.set(show) },
    dialogOpen: open,
  };
}

export const exportPort: FeaturePort = {
  hostedDialogs: [HostedExportDialog],
  hostedHandlers: [exportHandlers],
};
