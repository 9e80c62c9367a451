// What data protection plugs into the frame: the account-key check, its screen, and the
// recovery-key view of the settings page's security card.
import type { FeaturePort } from '$lib/frame/ports';
import EncryptionScreen from './EncryptionScreen.svelte';
import RecoveryKeyView from './RecoveryKeyView.svelte';
import { encryption } from './store';

export const encryptionPort: FeaturePort = {
  accountKey: encryption,
  components: { EncryptionScreen },
  settingsBlocks: [{ place: 'security', component: RecoveryKeyView }],
};
