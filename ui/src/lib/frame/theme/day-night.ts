import { derived, writable, type Readable } from 'svelte/store';

export type DayPhase = 'day' | 'night';

export interface DayNightStore extends Readable<DayPhase> {
  /** Flips day and night by hand; the choice holds until resetToAuto. */
  toggle(): void;
  resetToAuto(): void;
  isOverridden: Readable<boolean>;
  /** Stops the minute timer (the window's own store runs for the window's life). */
  destroy(): void;
}

/** Day from 06:00 up to 18:00 local time. */
export function phaseAt(at: Date): DayPhase {
  const hour = at.getHours();
  return hour >= 6 && hour < 18 ? 'day' : 'night';
}

export function createDayNight(): DayNightStore {
  const phase = writable<DayPhase>(phaseAt(new Date()));
  const overridden = writable(false);
  let isOverridden = false;

  const timer = setInterval(() => {
    if (!isOverridden) phase.set(phaseAt(new Date()));
  }, 60_000);

  return {
    subscribe: phase.subscribe,
    toggle() {
      isOverridden = true;
      overridden.set(true);
      phase.update((p) => (p === 'day' ? 'night' : 'day'));
    },
    resetToAuto() {
      isOverridden = false;
      overridden.set(false);
      phase.set(phaseAt(new Date()));
    },
    isOverridden: { subscribe: overridden.subscribe },
    destroy: () => clearInterval(timer),
  };
}

export function isNightOf(store: Readable<DayPhase>): Readable<boolean> {
  return derived(store, (p) => p === 'night');
}

export const dayNight = createDayNight();
export const isNight = isNightOf(dayNight);
