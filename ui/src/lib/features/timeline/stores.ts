// What the timeline reads of the window besides its properties: the day/night view, the clock
// format and the block types. Tests hand in their own.
import type { Readable } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import { dayNight, type DayNightStore } from '$lib/frame/theme/day-night';
import { blockTypes, type BlockTypeState } from '$lib/features/tasks/block-types';

export interface TimelineStores {
  viewMode: Pick<DayNightStore, 'subscribe' | 'toggle' | 'resetToAuto' | 'isOverridden'>;
  settings: Readable<{ use24HourTime?: boolean }>;
  blockTypes: Readable<BlockTypeState>;
}

export function windowTimelineStores(): TimelineStores {
  return { viewMode: dayNight, settings: settingsStore, blockTypes };
}
