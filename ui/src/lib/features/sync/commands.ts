import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

// Both records keep the back end's snake_case keys.
/** What one sync run did. */
export type SyncResult = {
  pushed: number;
  pulled: number;
  tasks_pulled: number;
  /** The last successful pull of this process; "" when none has succeeded yet. */
  last_sync: string;
  /** The pull stopped at its page cap: the next run goes on with the rest. */
  has_more?: boolean;
  /** Changes from other devices this device keeps aside because they cannot be applied here. */
  set_aside?: number;
  /** No run took place: automatic runs are held off after a failure until `next_try_at`. */
  skipped?: boolean;
  next_try_at?: string;
};

export type SyncStatus = {
  is_syncing: boolean;
  last_sync: string | null;
  last_error: string | null;
  pending_changes: number;
  dead_lettered: number;
  /** As the last run counted them. */
  set_aside?: number;
};

/** A change from another device that this device could not apply, as the diagnostics show it. */
export type SetAsideChange = {
  entity_type: string;
  entity_id: string;
  error: string;
  set_aside_at: string;
};

/** The live-event client's state as its "sse-state" event reports it. */
export type SseConnectionState = 'Disconnected' | 'Connecting' | 'Connected' | 'Error';

/**
 * Runs one push and pull; rejects with "Sync already in progress" while another runs. Only a run
 * the user asked for goes ahead while automatic runs are held off after a failure.
 */
export function syncData(
  call: Invoker = defaultInvoker,
  options: { userAsked?: boolean } = {},
): Promise<SyncResult> {
  return options.userAsked
    ? call<SyncResult>('sync_data', { userAsked: true })
    : call<SyncResult>('sync_data');
}

/** Drops the changes not yet pushed; answers how many there were. */
export function clearSyncQueue(call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('clear_sync_queue');
}

export function getSetAsideChanges(call: Invoker = defaultInvoker): Promise<SetAsideChange[]> {
  return call<SetAsideChange[]>('get_set_aside_changes');
}

export function getSyncStatus(call: Invoker = defaultInvoker): Promise<SyncStatus> {
  return call<SyncStatus>('get_sync_status');
}

/** Starts the live-event client; the back end ignores a second start. */
export function startSse(call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('start_sse');
}

export function stopSse(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('stop_sse');
}

export function updateSseToken(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('update_sse_token');
}

export function isSseConnected(call: Invoker = defaultInvoker): Promise<boolean> {
  return call<boolean>('is_sse_connected');
}
