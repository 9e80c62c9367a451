// The blocks the feature subsystems add to the settings page, plugged in with the frame's ports.
// The page names its places; a place no feature has filled renders nothing, and the account and
// calendar cards, which are nothing but their block, are left out altogether.
import type { Component } from 'svelte';

/** What the settings page hands every block it shows; a block takes what it needs. */
export type SettingsBlockProps = {
  /** A sign-in started from the page: the account key must be checked again. */
  onEncryptionCheckNeeded?: () => void;
  /** A calendar sync finished: the day views reload their events. */
  onSync?: () => void;
};

export interface SettingsBlock {
  /** Where on the page it sits: one of the places the settings page lists. */
  place: string;
  // A block declares only the page's props it takes, beside optional ones of its own (a store, an
  // invoker for its tests), which no common props type can stand for.
  component: Component<any>;
}

/** The block handed in for a place, or null; the page gives it `SettingsBlockProps`. */
export function blockAt(blocks: readonly SettingsBlock[], place: string): Component<SettingsBlockProps> | null {
  return blocks.find((block) => block.place === place)?.component ?? null;
}
