// What accounts and sign-in plug into the frame: the window's account, the sign-in screen, and
// the settings page's account card.
import type { FeaturePort } from '$lib/frame/ports';
import { authStore, authUser, isSignedIn, linkSession } from '$lib/features/auth/store';
import { timerStore } from '$lib/features/focus/store';
import AccountSection from './AccountSection.svelte';
import SignInScreen from './SignInScreen.svelte';

// A sign-out empties the window's focus session.
linkSession({ timer: timerStore });

export const authPort: FeaturePort = {
  account: { isSignedIn, user: authUser, signOut: () => authStore.signOut() },
  components: { SignInScreen },
  settingsBlocks: [{ place: 'account', component: AccountSection }],
};
