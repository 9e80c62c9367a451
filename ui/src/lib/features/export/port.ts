// What the data export plugs into the frame: its dialog, opened through the context by the
// settings page, with its open flag kept here for each frame.
import { writable } from 'svelte/store';
import { perFrame, type FeaturePort, type FrameState, type HandlerSet } from '$lib/frame/ports';
import HostedExportDialog from './HostedExportDialog.svelte';

/** Whether the frame's export dialog is open; shared by its handlers and the dialog it hosts. */
export const exportOpenFor = perFrame(() => writable(false));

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
