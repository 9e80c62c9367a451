// Whether this device holds the account key, and the screen that gets it there when not.
import { writable } from 'svelte/store';
import type { AccountKey } from '$lib/frame/ports';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { getEncryptionStatus } from './commands';
import type { EncryptionMode } from './types';

export type EncryptionStore = AccountKey;

export interface EncryptionStoreDeps {
  invoke?: Invoker;
}

export function createEncryptionStore(deps: EncryptionStoreDeps = {}): EncryptionStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const mode = writable<EncryptionMode | null>(null);

  async function check(): Promise<boolean> {
    try {
      const status = await getEncryptionStatus(invoke);
      if (status?.is_configured) {
        mode.set(null);
        return true;
      }
      mode.set(status?.server_enabled ? 'import' : 'setup');
    } catch (e) {
      console.warn('[Encryption] Status check failed, showing import:', e);
      mode.set('import');
    }
    return false;
  }

  return { mode: { subscribe: mode.subscribe }, check };
}

export const encryption = createEncryptionStore();
