// The calendar section's rules that need no component: the add form's checks, the Google
// import's error text and the connection poll's pace.

import { errorKind, errorText } from '$lib/ipc/invoke';

export const DEFAULT_COLOR = '#4285f4';
export const COLORS: readonly string[] = Object.freeze([
  '#4285f4',
  '#0D9488',
  '#ea4335',
  '#fbbc05',
  '#34a853',
  '#9333ea',
  '#f97316',
  '#ec4899',
]);

/** The interval timers the connection poll runs on. */
export interface Timers {
  setInterval(run: () => void, ms: number): ReturnType<typeof setInterval>;
  clearInterval(id: ReturnType<typeof setInterval>): void;
}

/** While a Google connection is made, its status is asked this often, at most this many times. */
export const POLL_EVERY_MS = 2000;
export const POLL_TICKS = 60;

export const CLOUD_CONSOLE_TEXT =
  'Google Calendar API is not enabled in your Google Cloud Console. Enable it at APIs & Services > Library > Google Calendar API.';

const PREFIXES = ['http://', 'https://', 'webcal://'];

/**
 * What is wrong with the add form's name and address, or null. The prefix is checked on the
 * address as typed, so a blank before it is refused; which hosts may be fetched is the back
 * end's to decide.
 */
export function addressError(name: string, url: string): string | null {
  if (!name.trim() || !url.trim()) return 'Name and URL are required';
  if (!PREFIXES.some((prefix) => url.startsWith(prefix))) {
    return 'URL must start with http://, https://, or webcal://';
  }
  return null;
}

/** The Google card's error for a failed import. */
export function googleErrorText(error: unknown): string {
  // Google refuses a project without the API enabled with a 403.
  if (errorKind(error) === 'forbidden') return CLOUD_CONSOLE_TEXT;
  return `Sync failed: ${errorText(error)}`;
}
