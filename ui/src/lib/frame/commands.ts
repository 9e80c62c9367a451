// The command the frame runs itself: the sign-in check of its start-up.
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { UserAuthStatus } from '$lib/ipc/records';

export function getUserAuthStatus(call: Invoker = defaultInvoker): Promise<UserAuthStatus> {
  return call<UserAuthStatus>('get_user_auth_status');
}
