import { bridgeInvoke } from './bridge';

/**
 * Calls a back-end command. Keys whose value is undefined are not sent (the bridge posts JSON
 * text); null is sent as null. Rejects with the back end's error text.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridgeInvoke(cmd, args) as Promise<T>;
}

/** The text of a rejection: an error's message, else the value itself as text. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** What a command answers while the back end is still opening the store it needs. */
export const NOT_READY_TEXT = 'Lumenwick is still starting; try again in a moment';

/** True for the back end's "still starting" answer: nothing failed, the user can retry. */
export function isNotReady(e: unknown): boolean {
  return e !== undefined && e !== null && errorText(e) === NOT_READY_TEXT;
}
