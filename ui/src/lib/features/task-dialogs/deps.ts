// The stores the task dialogs act through; the window's own unless a test gives others.
import { get, writable, type Writable } from 'svelte/store';
import { settingsStore, type SettingsStore } from '$lib/features/settings/store';
import { notifications } from '$lib/frame/toasts/store';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { blockTypes, type BlockTypeStore } from '$lib/features/tasks/block-types';
import { taskStore, type TaskStore } from '$lib/features/tasks/store';
import { loadBlocklist, saveBlocklist } from './edit';

export interface DialogDeps {
  tasks: TaskStore;
  blockTypes: BlockTypeStore;
  settings: Pick<SettingsStore, 'subscribe' | 'updateSettings' | 'suppressRepeatTitle' | 'getSuppressedRepeatTitles'>;
  /** The normalized titles left out of the title history. */
  blocklist: Writable<Set<string>>;
  notify: (action: string) => void;
  invoke: Invoker;
  clock: () => Date;
  /** The browser's confirmation prompt. */
  confirm: (text: string) => boolean;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

let windowBlocklist: Writable<Set<string>> | null = null;

/** Read from local storage on first use, written back on every change. */
function blocklistStore(): Writable<Set<string>> {
  if (windowBlocklist) return windowBlocklist;
  const store = writable(loadBlocklist(storage()));
  let first = true;
  store.subscribe((value) => {
    if (first) first = false;
    else saveBlocklist(storage(), value);
  });
  windowBlocklist = store;
  return store;
}

export function windowDialogDeps(): DialogDeps {
  return {
    tasks: taskStore,
    blockTypes,
    settings: settingsStore,
    blocklist: blocklistStore(),
    notify: (action) => void notifications.error(action),
    invoke: defaultInvoker,
    clock: () => new Date(),
    confirm: (text) => window.confirm(text),
  };
}

/** Saves the settings copy of the block types, which travels with the account. */
export function saveBlockTypes(deps: Pick<DialogDeps, 'settings' | 'blockTypes'>): Promise<void> {
  return deps.settings.updateSettings({ customBlockTypes: deps.blockTypes.toSettingsFormat() });
}

export { get };
