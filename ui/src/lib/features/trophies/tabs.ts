// Which tab of the trophies page opens, and the address each tab stands at.

export type TrophiesTab = 'trophies' | 'history';

export interface TabAvailability {
  /** Gamification on. */
  trophies: boolean;
  /** History on. */
  history: boolean;
}

/**
 * Trophies when asked for by name (shown locked when off); History when asked for and on; else
 * whichever is on, Trophies first; else Trophies.
 */
export function initialTab(requested: string | null, on: TabAvailability): TrophiesTab {
  if (requested === 'trophies') return 'trophies';
  if (requested === 'history' && on.history) return 'history';
  if (on.trophies) return 'trophies';
  if (on.history) return 'history';
  return 'trophies';
}

/** The address of a tab: the current one with `tab` set for History, dropped for Trophies. */
export function tabAddress(current: URL, tab: TrophiesTab): string {
  const query = new URLSearchParams(current.search);
  if (tab === 'history') query.set('tab', 'history');
  else query.delete('tab');
  const search = query.toString();
  return `/trophies${search ? `?${search}` : ''}`;
}
