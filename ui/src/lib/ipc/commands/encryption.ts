import { invoke } from '../invoke';

export interface EncryptionStatus {
  is_configured?: boolean;
  server_enabled?: boolean;
}

export function getEncryptionStatus(): Promise<EncryptionStatus> {
  return invoke<EncryptionStatus>('get_encryption_status');
}

/** Generates, registers and stores a new account key; answers its recovery key. */
export function setupEncryption(): Promise<string> {
  return invoke<string>('setup_encryption');
}

export function importRecoveryKey(recoveryKey: string): Promise<null> {
  return invoke<null>('import_recovery_key', { recoveryKey });
}

export function resetEncryption(): Promise<null> {
  return invoke<null>('reset_encryption');
}
