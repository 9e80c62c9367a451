// What the first run plugs into the frame: the wizard, which the frame opens from its onboarding
// store.
import type { FeaturePort } from '$lib/frame/ports';
import SetupWizard from './SetupWizard.svelte';

export const onboardingPort: FeaturePort = {
  components: { SetupWizard },
};
