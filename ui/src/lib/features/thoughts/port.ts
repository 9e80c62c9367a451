// What the thought-trap journal plugs into the frame: its prompt with the handlers that open it,
// and its settings options.
import type { FeaturePort } from '$lib/frame/ports';
import HostedThoughtTrap from './HostedThoughtTrap.svelte';
import { thoughtTrapEvents, thoughtTrapHandlers } from './prompt';
import ThoughtTrapOptions from './ThoughtTrapOptions.svelte';

export const thoughtsPort: FeaturePort = {
  hostedDialogs: [HostedThoughtTrap],
  hostedHandlers: [thoughtTrapHandlers],
  eventHandlers: thoughtTrapEvents,
  settingsBlocks: [{ place: 'thought-trap', component: ThoughtTrapOptions }],
};
