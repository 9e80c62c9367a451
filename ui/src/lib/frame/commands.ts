import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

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
