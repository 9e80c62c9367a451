// What the today row under the quick-capture box says after a check-in.
import type { MoodEntryRecord } from '$lib/features/journal/commands';

const SAVED_FOR_MS = 15 * 60_000;

/**
 * "just now" or "{n}m ago" while the newest check-in of any type is less than 15 minutes old;
 * null once it is older (or there is none), when the row offers a new one.
 */
export function savedLine(entries: readonly MoodEntryRecord[], now: Date): string | null {
  let newest = -Infinity;
  for (const entry of entries) {
    const at = Date.parse(entry.recordedAt);
    if (Number.isFinite(at) && at > newest) newest = at;
  }
  const age = now.getTime() - newest;
  if (!Number.isFinite(age) || age >= SAVED_FOR_MS) return null;
  const minutes = Math.floor(Math.max(0, age) / 60_000);
  return minutes < 1 ? 'just now' : `${minutes}m ago`;
}
