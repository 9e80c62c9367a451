/** Whether this device holds the account key, and whether the server already has one. */
export interface EncryptionStatus {
  is_configured?: boolean;
  server_enabled?: boolean;
}

/** The encryption screen the main window shows: enter the recovery key, or create the key. */
export type EncryptionMode = 'import' | 'setup';
