// The session that runs on another device of the account, as this window last heard of it.
import { writable, type Readable } from 'svelte/store';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import {
  clearRemoteSession,
  getRemoteActiveSession,
  type RemoteActiveSession,
} from '$lib/features/focus/commands';

export interface RemoteSessionStore extends Readable<RemoteActiveSession | null> {
  /** Asks the back end; a failure keeps the previous value. */
  load(): Promise<void>;
  /** Tells the back end to forget its copy, and forgets this one. */
  dismiss(): Promise<void>;
  update(value: RemoteActiveSession | null): void;
  clear(): void;
}

export interface RemoteSessionDeps {
  invoke?: Invoker;
}

export function createRemoteSessionStore(deps: RemoteSessionDeps = {}): RemoteSessionStore {
  const call = deps.invoke ?? defaultInvoker;
  const state = writable<RemoteActiveSession | null>(null);
  return {
    subscribe: state.subscribe,
    async load() {
      try {
        state.set((await getRemoteActiveSession(call)) ?? null);
      } catch (e) {
        console.error('Failed to load remote session:', e);
      }
    },
    async dismiss() {
      try {
        await clearRemoteSession(call);
      } catch (e) {
        console.error('Failed to clear remote session:', e);
      }
      state.set(null);
    },
    update(value) {
      state.set(value);
    },
    clear() {
      state.set(null);
    },
  };
}

export const remoteSessionStore = createRemoteSessionStore();
