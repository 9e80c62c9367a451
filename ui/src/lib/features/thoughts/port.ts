// What the thought-trap journal plugs into the frame: its dialog and its settings options.
import type { FeaturePort } from '$lib/frame/ports';
import ThoughtTrapDialog from './ThoughtTrapDialog.svelte';
import ThoughtTrapOptions from './ThoughtTrapOptions.svelte';

export const thoughtsPort: FeaturePort = {
  components: { ThoughtTrapDialog },
  settingsBlocks: [{ place: 'thought-trap', component: ThoughtTrapOptions }],
};
