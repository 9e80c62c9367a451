import { invoke } from '../invoke';

/** The note about a session the back end ended on its own, or null. */
export function getAutoEndedNote(): Promise<unknown> {
  return invoke<unknown>('get_auto_ended_note');
}

export function clearLocalActiveSession(): Promise<null> {
  return invoke<null>('clear_local_active_session');
}

export function discardSession(): Promise<null> {
  return invoke<null>('discard_session');
}
