import { derived, get, writable, type Readable } from 'svelte/store';
import { notifications as windowNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { windowRole } from '$lib/ipc/bridge';
import { isNotReady } from '$lib/ipc/invoke';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { getSettings, updateSettings } from './commands';
import type { Settings } from './types';
// The back end's defaults for a new record; a back-end test holds the two alike.
import defaultsTable from './defaults.json';

/** What the interface shows before the user's record is loaded, and after a load fails. */
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze(defaultsTable as Settings);

function defaults(): Settings {
  return structuredClone(DEFAULT_SETTINGS) as Settings;
}

/** Whether two JSON values hold the same data, whatever the order of their keys. */
function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, i) => sameData(item, other[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return (
    keys.length === Object.keys(right).length &&
    keys.every((key) => Object.hasOwn(right, key) && sameData(left[key], right[key]))
  );
}

export interface SettingsStoreDeps {
  invoke?: Invoker;
  notifications?: NotificationStore;
  /** Whether a refused write may start a load; the popup window never loads the settings. */
  retryLoadOnRefusal?: boolean;
}

export interface SettingsStore extends Readable<Settings> {
  load(): Promise<void>;
  updateSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void>;
  updateSettings(partial: Partial<Settings>): Promise<void>;
  getSuppressedRepeatTitles(): string[];
  suppressRepeatTitle(title: string): Promise<void>;
  /** True while at least one save is in flight. */
  isSavingSettings: Readable<boolean>;
  /** True once a load succeeded, false again after a failed one. Writes wait for it. */
  settingsLoaded: Readable<boolean>;
  /** The clock format alone: what shows a time need not follow the other settings. */
  use24HourTime: Readable<boolean>;
}

export function createSettingsStore(deps: SettingsStoreDeps = {}): SettingsStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const toasts = deps.notifications ?? windowNotifications;
  const retryLoad = deps.retryLoadOnRefusal ?? true;

  const value = writable<Settings>(defaults());
  const loaded = writable(false);
  const saving = writable(false);
  let savesInFlight = 0;
  let loadsInFlight = 0;
  let loadFailure: unknown;

  // An object always notifies its subscribers: a reload that brings back what is held (the
  // periodic reloads mostly do) keeps the held object, so nothing that reads it runs again.
  function hold(next: Settings): void {
    if (!sameData(next, get(value))) value.set(next);
  }

  async function load(): Promise<void> {
    loadsInFlight += 1;
    try {
      hold(await getSettings(invoke));
      loaded.set(true);
      loadFailure = undefined;
    } catch (e) {
      console.error('Failed to load settings:', e);
      loadFailure = e;
      hold(defaults());
      loaded.set(false);
    } finally {
      loadsInFlight -= 1;
    }
  }

  // Until the user's record is here, saving would replace it with the interface defaults.
  function refuse(action: string): void {
    console.warn('[Settings] Not saved: settings not loaded yet');
    // While the back end is still starting the user is told so, not that the save failed.
    toasts.error(action, isNotReady(loadFailure) ? loadFailure : undefined);
    if (retryLoad && loadsInFlight === 0) void load();
  }

  async function save(build: (snapshot: Settings) => Settings, action: string): Promise<void> {
    if (!get(loaded)) return refuse(action);
    const snapshot = get(value);
    const next = build(snapshot);
    value.set(next);
    savesInFlight += 1;
    saving.set(true);
    try {
      await updateSettings(next, invoke);
    } catch (e) {
      value.set(snapshot);
      toasts.error(action, e);
    } finally {
      savesInFlight = Math.max(0, savesInFlight - 1);
      if (savesInFlight === 0) saving.set(false);
    }
  }

  function updateSetting<K extends keyof Settings>(key: K, next: Settings[K]): Promise<void> {
    return save((snapshot) => ({ ...snapshot, [key]: next }), 'save setting');
  }

  function getSuppressedRepeatTitles(): string[] {
    return get(value).repeatSuppressedTitles ?? [];
  }

  return {
    subscribe: value.subscribe,
    load,
    updateSetting,
    updateSettings: (partial) => save((snapshot) => ({ ...snapshot, ...partial }), 'save settings'),
    getSuppressedRepeatTitles,
    async suppressRepeatTitle(title) {
      const titles = getSuppressedRepeatTitles();
      if (titles.includes(title)) return;
      await updateSetting('repeatSuppressedTitles', [...titles, title]);
    },
    isSavingSettings: { subscribe: saving.subscribe },
    settingsLoaded: { subscribe: loaded.subscribe },
    use24HourTime: derived(value, (settings) => settings.use24HourTime),
  };
}

export const settingsStore = createSettingsStore({
  retryLoadOnRefusal: windowRole() !== 'quick-access',
});
export const isSavingSettings = settingsStore.isSavingSettings;
export const settingsLoaded = settingsStore.settingsLoaded;
export const use24HourTime = settingsStore.use24HourTime;
