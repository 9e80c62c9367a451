// What the first run plugs into the frame: the wizard, which follows its own store.
import type { FeaturePort } from '$lib/frame/ports';
import HostedSetupWizard from './HostedSetupWizard.svelte';

export const onboardingPort: FeaturePort = {
  hostedDialogs: [HostedSetupWizard],
};
