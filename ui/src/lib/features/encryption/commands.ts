// The encryption group's commands.
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { EncryptionStatus } from './types';

export function getEncryptionStatus(call: Invoker = defaultInvoker): Promise<EncryptionStatus> {
  return call<EncryptionStatus>('get_encryption_status');
}

/** Generates, registers and stores a new account key; answers its recovery key. */
export function setupEncryption(call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('setup_encryption');
}

export function importRecoveryKey(recoveryKey: string, call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('import_recovery_key', { recoveryKey });
}

export function resetEncryption(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('reset_encryption');
}

/** The account key's recovery key, for the user to write down. */
export function exportRecoveryKey(call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('export_recovery_key');
}
