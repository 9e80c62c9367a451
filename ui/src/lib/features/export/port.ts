// What the data export plugs into the frame: its dialog, opened by the frame's flag.
import type { FeaturePort } from '$lib/frame/ports';
import DataExportDialog from './DataExportDialog.svelte';

export const exportPort: FeaturePort = {
  components: { DataExportDialog },
};
