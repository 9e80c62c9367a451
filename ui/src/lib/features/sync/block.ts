// The settings page's "Sync" block: its own busy mark and error text, "Sync Now" and the
// clearing of the pending-change queue. The error line of the account card shows its error.
import { get, writable, type Readable, type Writable } from 'svelte/store';
import { clearSyncQueue, getSetAsideChanges, type SetAsideChange } from '$lib/features/sync/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { SyncOptions, SyncStoreState } from '$lib/features/sync/store';

export const SYNC_BLOCK_KEY = Symbol('sync-block');

export const CLEAR_QUEUE_QUESTION =
  'Clear the pending sync queue? Changes that have not reached the server yet will be lost on other devices.';
export const CLEAR_QUEUE_FAILED = 'Could not clear the queue. Try again.';
export const SET_ASIDE_UNREADABLE = 'Could not read the details. Try again.';

/** The Sync block's line for changes this device could not apply. */
export const setAsideText = (n: number): string =>
  n === 1
    ? "1 change from another device couldn't be applied"
    : `${n} changes from other devices couldn't be applied`;

export interface SyncBlockDeps {
  store: Readable<SyncStoreState> & { sync(options?: SyncOptions): Promise<unknown> };
  toast: { info(message: string): unknown };
  /** The block and its clear-queue row show only while this says signed in. */
  signedIn: Readable<boolean>;
  invoke?: Invoker;
  confirm?: (question: string) => boolean;
}

export interface SyncBlock {
  store: SyncBlockDeps['store'];
  signedIn: Readable<boolean>;
  /** Only a press of this block's button sets it; other runs leave the button alone. */
  busy: Readable<boolean>;
  error: Writable<string | null>;
  syncNow(): Promise<void>;
  clearQueue(): Promise<void>;
  /** The changes set aside, with their errors; null until read. */
  setAside: Readable<SetAsideChange[] | null>;
  setAsideError: Readable<string | null>;
  loadSetAside(): Promise<void>;
}

export const clearedText = (n: number): string =>
  `Cleared ${n} pending sync operation${n === 1 ? '' : 's'}.`;

export function createSyncBlock(deps: SyncBlockDeps): SyncBlock {
  const call = deps.invoke ?? defaultInvoker;
  const confirm = deps.confirm ?? ((question: string) => window.confirm(question));
  const busy = writable(false);
  const error = writable<string | null>(null);
  const setAside = writable<SetAsideChange[] | null>(null);
  const setAsideError = writable<string | null>(null);

  return {
    store: deps.store,
    signedIn: deps.signedIn,
    busy,
    error,
    async syncNow() {
      if (get(busy)) return;
      busy.set(true);
      error.set(null);
      try {
        // Joins a run already under way and shows that run's outcome.
        await deps.store.sync({ userAsked: true });
        error.set(get(deps.store).error);
      } finally {
        busy.set(false);
      }
    },
    setAside,
    setAsideError,
    async loadSetAside() {
      setAsideError.set(null);
      try {
        setAside.set(await getSetAsideChanges(call));
      } catch (e) {
        console.error('Failed to read the set-aside changes:', e);
        setAsideError.set(SET_ASIDE_UNREADABLE);
      }
    },
    async clearQueue() {
      if (!confirm(CLEAR_QUEUE_QUESTION)) return;
      try {
        const removed = await clearSyncQueue(call);
        error.set(null);
        deps.toast.info(clearedText(Number(removed) || 0));
      } catch (e) {
        console.error('Failed to clear queue:', e);
        error.set(CLEAR_QUEUE_FAILED);
      }
    },
  };
}
