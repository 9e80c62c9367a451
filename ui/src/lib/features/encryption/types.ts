export type { EncryptionMode } from '$lib/ipc/records';

/** Whether this device holds the account key, and whether the server already has one. */
export interface EncryptionStatus {
  is_configured?: boolean;
  server_enabled?: boolean;
}

