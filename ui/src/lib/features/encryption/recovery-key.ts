// The text rules of the recovery-key screens.

import { errorKind, errorText } from '$lib/ipc/invoke';

const stripped = (text: string): string => text.replace(/[-\s]/g, '');

/** Hyphens and white space out, upper case, groups of 4 joined by "-". */
export function normalizeRecoveryKey(text: string): string {
  const plain = stripped(text).toUpperCase();
  return (plain.match(/.{1,4}/g) ?? []).join('-');
}

/** Characters of the entry that count, without hyphens and white space. */
export function keyLength(text: string): number {
  return stripped(text).length;
}

/**
 * Whether the typed text is the key's last 8 characters: 8 without the hyphens (case and white
 * space aside), or the last 8 as the key is shown, its hyphen counted, which is what a user who
 * copies the end of the displayed key types.
 */
export function matchesKeyEnd(typed: string, key: string): boolean {
  const entry = stripped(typed).toUpperCase();
  if (entry.length === 8 && entry === stripped(key).toUpperCase().slice(-8)) return true;
  const shown = typed.trim().toUpperCase();
  return shown.length === 8 && shown.includes('-') && normalizeRecoveryKey(key).endsWith(shown);
}

/** What the import shows for a failure: a key of another account, a malformed key, or the text. */
export function importErrorText(error: unknown): string {
  const kind = errorKind(error);
  if (kind === 'conflict') return 'Incorrect recovery key. Please check and try again.';
  if (kind === 'invalid_input') return 'Invalid format. Check that you entered the full recovery key.';
  return errorText(error);
}

export const MIN_KEY_LENGTH = 50;
