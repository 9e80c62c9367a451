import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
export { getUserAuthStatus } from '$lib/frame/commands';
import type { UserAuthStatus } from '$lib/ipc/records';
export type { AccountSwitch, UserAuthStatus, UserInfo } from '$lib/ipc/records';

export type SignInProvider = 'google' | 'apple';

/** Signs in with the other provider too; answers "linked" or "already_linked". */
export function linkSignInProvider(
  provider: SignInProvider,
  call: Invoker = defaultInvoker,
): Promise<string> {
  return call<string>('link_sign_in_provider', { provider });
}

/** Ends the running browser sign-in; that sign-in then fails with "Sign-in cancelled". */
export function cancelSignIn(call: Invoker = defaultInvoker): Promise<void> {
  return call<void>('cancel_sign_in');
}

export function userSignOut(call: Invoker = defaultInvoker): Promise<void> {
  return call<void>('user_sign_out');
}

/** The changes not yet sent to the account: what a sign-out now would drop from this device. */
export function getUnsyncedChangeCount(call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('get_unsynced_change_count');
}

/** Goes on with the sign-in that waits to replace the last account; answers the new status. */
export function confirmAccountSwitch(accountId: string, call: Invoker = defaultInvoker): Promise<UserAuthStatus> {
  return call<UserAuthStatus>('confirm_account_switch', { accountId });
}

/** Drops the sign-in that waits to replace the last account; nothing on this device changes. */
export function cancelAccountSwitch(call: Invoker = defaultInvoker): Promise<void> {
  return call<void>('cancel_account_switch');
}
