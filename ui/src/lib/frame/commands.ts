// The commands the frame runs itself: the sign-in check of the start-up and the notes a session
// leaves behind.
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { UserAuthStatus } from '$lib/ipc/records';

export function getUserAuthStatus(call: Invoker = defaultInvoker): Promise<UserAuthStatus> {
  return call<UserAuthStatus>('get_user_auth_status');
}

/** The note about a session the back end ended on its own, or null. */
export function getAutoEndedNote(call: Invoker = defaultInvoker): Promise<unknown> {
  return call<unknown>('get_auto_ended_note');
}

export function clearLocalActiveSession(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('clear_local_active_session');
}

export function discardSession(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('discard_session');
}
