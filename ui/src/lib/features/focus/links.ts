// What the features built on the focus session hand back to it: they import this feature, so it
// cannot import them. Each links its part when its port plugs in; until then the part is inert, as
// in the popup, which plugs in no feature.
import { get, writable } from 'svelte/store';

export interface FocusLinks {
  /** Takes the other device's session on this task over here; false when it was not. */
  claimRemote(taskId: string): Promise<boolean>;
  /** True while such a claim runs. */
  claimInProgress(): boolean;
  /** Tells the badges of a finished session's credited minutes and its task's category. */
  trackBadgeSession(minutes: number, category: string | null): Promise<unknown>;
}

const inert: FocusLinks = {
  claimRemote: () => Promise.resolve(false),
  claimInProgress: () => false,
  trackBadgeSession: () => Promise.resolve(null),
};

const links = writable<FocusLinks>(inert);

export function linkFocus(parts: Partial<FocusLinks>): void {
  links.update((current) => ({ ...current, ...parts }));
}

/** The parts linked so far, read at each call. */
export const focusLinks: FocusLinks = {
  claimRemote: (taskId) => get(links).claimRemote(taskId),
  claimInProgress: () => get(links).claimInProgress(),
  trackBadgeSession: (minutes, category) => get(links).trackBadgeSession(minutes, category),
};
