// The two lists both medication views show: the active profiles with their windows, and
// today's doses. Only a successful load replaces them; an older load that answers after a
// newer one is dropped.
import { writable, type Readable } from 'svelte/store';
import {
  getMedicationProfilesWithWindows,
  getTodayDoses,
  type DoseLog,
  type MedicationWithWindow,
} from '$lib/features/medication/commands';
import type { Invoker } from '$lib/ipc/invoker';

export const REFRESH_MS = 60_000;
export const DATA_CHANGED_EVENT = 'medication-data-changed';

export interface MedicationLists {
  medications: MedicationWithWindow[];
  todayDoses: DoseLog[];
  /** True while a load with the spinner runs. */
  loading: boolean;
}

export type LoadMode = 'spinner' | 'silent';

export interface MedicationListsStore extends Readable<MedicationLists> {
  /** Loads both lists; false when the load failed. */
  load(mode: LoadMode): Promise<boolean>;
  /** Starts the 60 s silent refresh and the data-changed listener; returns their stop. */
  watch(onRefresh?: () => void): () => void;
}

export interface MedicationListsDeps {
  call: Invoker;
  /** Tells the user a load with the spinner failed. */
  onLoadError?: (message: string) => void;
}

export function createMedicationLists({ call, onLoadError }: MedicationListsDeps): MedicationListsStore {
  const state = writable<MedicationLists>({ medications: [], todayDoses: [], loading: true });
  let latest = 0;

  async function load(mode: LoadMode): Promise<boolean> {
    const ticket = ++latest;
    if (mode === 'spinner') state.update((s) => ({ ...s, loading: true }));
    try {
      const medications = await getMedicationProfilesWithWindows(call);
      const todayDoses = await getTodayDoses(call);
      if (ticket === latest) state.set({ medications, todayDoses, loading: false });
      return true;
    } catch (error) {
      if (mode === 'spinner') {
        console.error('Failed to load medications:', error);
        onLoadError?.('Failed to load medications');
      } else {
        console.error('Failed to refresh medications:', error);
      }
      if (ticket === latest) state.update((s) => ({ ...s, loading: false }));
      return false;
    }
  }

  function watch(onRefresh?: () => void): () => void {
    const refresh = (): void => {
      onRefresh?.();
      void load('silent');
    };
    const timer = setInterval(refresh, REFRESH_MS);
    const onChanged = (): void => void load('silent');
    window.addEventListener(DATA_CHANGED_EVENT, onChanged);
    return () => {
      clearInterval(timer);
      window.removeEventListener(DATA_CHANGED_EVENT, onChanged);
    };
  }

  return { subscribe: state.subscribe, load, watch };
}
