// The window's synchronisation: one "sync_data" at a time, the last known status, the 5-second
// periodic run, the live-event client's handlers, and the listeners told of pulled changes.
import { derived, get, writable, type Readable } from 'svelte/store';
import { errorKind, errorText } from '$lib/ipc/invoke';
import { listen as listenToEvent, type EventHandler, type UnlistenFn } from '$lib/ipc/events';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import {
  getSyncStatus,
  isSseConnected,
  startSse as startSseCommand,
  stopSse as stopSseCommand,
  syncData,
  updateSseToken,
  type SseConnectionState,
  type SyncResult,
  type SyncStatus,
} from '$lib/features/sync/commands';

export const SYNC_INTERVAL_MS = 5 * 1000;

/** Failure texts that mean the sign-in is gone: the user must sign in again. */
/** A failed run that needs a new sign-in: none is held, or the server refused it. */
export function needsSignIn(e: unknown): boolean {
  const kind = errorKind(e);
  return kind === 'not_signed_in' || kind === 'unauthorized';
}

export interface SyncStoreState {
  status: SyncStatus;
  /** The last successful run through this store. */
  lastResult: SyncResult | null;
  /** A run of this store is under way. */
  isManualSync: boolean;
  /** The last failed run's message, cleared when the next one starts. */
  error: string | null;
  sseState: SseConnectionState;
}

export type SyncListener = (result: SyncResult) => void | Promise<void>;

export interface SyncOptions {
  /** The user pressed a Sync button: the run goes ahead even while automatic runs wait. */
  userAsked?: boolean;
}

type Logger = Pick<Console, 'log' | 'warn' | 'error'>;

export interface SyncStoreDeps {
  invoke?: Invoker;
  listen?: <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
  console?: Logger;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (id: unknown) => void;
  now?: () => number;
  /** Where "auth-invalidated" is raised. */
  target?: EventTarget;
}

export interface SyncStore extends Readable<SyncStoreState> {
  status: Readable<SyncStatus>;
  loadStatus(): Promise<void>;
  /** Resolves when this run, or the one already under way, has ended; never rejects. */
  sync(options?: SyncOptions): Promise<void>;
  startPeriodicSync(): void;
  stopPeriodicSync(): void;
  formatLastSync(time: string | null | undefined): string;
  startSse(): Promise<void>;
  stopSse(): Promise<void>;
  refreshSseToken(): Promise<void>;
  isSseConnected(): Promise<boolean>;
  /** Adds a listener for runs that pulled changes; answers its removal. */
  onSync(listener: SyncListener): () => void;
  readonly isSyncing: boolean;
  readonly pendingCount: number;
  readonly lastSyncFormatted: string;
  readonly sseState: SseConnectionState;
}

export function initialSyncState(): SyncStoreState {
  return {
    status: {
      is_syncing: false,
      last_sync: null,
      last_error: null,
      pending_changes: 0,
      dead_lettered: 0,
    },
    lastResult: null,
    isManualSync: false,
    error: null,
    sseState: 'Disconnected',
  };
}

/**
 * How long ago `time` was, in whole minutes, then hours, then days, all rounded down; null when
 * the time cannot be read.
 */
export function relativeSyncTime(time: string, now: number): string | null {
  const at = new Date(time).getTime();
  if (Number.isNaN(at)) return null;
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export function formatLastSync(time: string | null | undefined, now: number = Date.now()): string {
  if (time === null || time === undefined || time === '') return 'Never';
  try {
    return relativeSyncTime(time, now) ?? 'Unknown';
  } catch {
    return 'Unknown';
  }
}

export function createSyncStore(deps: SyncStoreDeps = {}): SyncStore {
  const call = deps.invoke ?? defaultInvoker;
  const listen = deps.listen ?? listenToEvent;
  const log: Logger = deps.console ?? console;
  const startTimer = deps.setInterval ?? ((fn, ms) => globalThis.setInterval(fn, ms));
  const stopTimer =
    deps.clearInterval ??
    ((id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>));
  const now = deps.now ?? (() => Date.now());
  const target = (): EventTarget => deps.target ?? window;

  const state = writable<SyncStoreState>(initialSyncState());
  const listeners: SyncListener[] = [];
  let periodic: unknown = null;
  let inFlight: Promise<void> | null = null;
  let inFlightUserAsked = false;
  // The last call was held off by the back end: no run took place.
  let lastSkipped = false;
  // Runs started so far, and whether one is under way: a status asked for before the latest run
  // began cannot know that run.
  let runsStarted = 0;
  let running = false;
  let sseStarted = false;
  let sseStarting = false;
  let sseUnlisteners: UnlistenFn[] = [];

  async function loadStatus(): Promise<void> {
    const asked = runsStarted;
    try {
      const status = await getSyncStatus(call);
      const newerRun = running && runsStarted !== asked;
      state.update((s) => ({
        ...s,
        status: { ...status, is_syncing: status.is_syncing || newerRun },
      }));
    } catch (e) {
      log.error('Failed to load sync status:', e);
    }
  }

  function tell(result: SyncResult): void {
    for (const listener of [...listeners]) {
      try {
        void Promise.resolve(listener(result)).catch((e) =>
          log.error('[Sync] Sync listener failed:', e),
        );
      } catch (e) {
        log.error('[Sync] Sync listener failed:', e);
      }
    }
  }

  async function run(options: SyncOptions, errorBefore: string | null): Promise<void> {
    lastSkipped = false;
    try {
      const result = await syncData(call, options);
      running = false;
      if (result.skipped) {
        // Nothing ran, so nothing succeeded: the last failure stands.
        lastSkipped = true;
        state.update((s) => ({
          ...s,
          status: { ...s.status, is_syncing: false },
          isManualSync: false,
          error: errorBefore,
        }));
        return;
      }
      state.update((s) => ({
        ...s,
        status: {
          is_syncing: false,
          last_sync: result.last_sync,
          last_error: null,
          pending_changes: 0,
          dead_lettered: s.status.dead_lettered,
          set_aside: result.set_aside ?? s.status.set_aside,
        },
        lastResult: result,
        isManualSync: false,
      }));
      // The real pending count replaces the 0 shortly after.
      void loadStatus();
      if (result.pulled > 0) tell(result);
    } catch (e) {
      running = false;
      const message = errorText(e);
      state.update((s) => ({
        ...s,
        status: { ...s.status, is_syncing: false, last_error: message },
        isManualSync: false,
        error: message,
      }));
      if (needsSignIn(e)) {
        log.warn('[Sync] Auth token is invalid, notifying UI to force re-sign-in');
        target().dispatchEvent(new Event('auth-invalidated'));
      }
    }
  }

  function sync(options: SyncOptions = {}): Promise<void> {
    if (inFlight) {
      if (!options.userAsked || inFlightUserAsked) return inFlight;
      // The user's press waits for the automatic call, and runs if that one was held off.
      return inFlight.then(() => (lastSkipped ? sync(options) : undefined));
    }
    const errorBefore = get(state).error;
    state.update((s) => ({
      ...s,
      status: { ...s.status, is_syncing: true },
      isManualSync: true,
      error: null,
    }));
    runsStarted += 1;
    running = true;
    inFlightUserAsked = options.userAsked === true;
    inFlight = run(options, errorBefore).finally(() => {
      inFlight = null;
    });
    return inFlight;
  }

  function tick(): void {
    if (get(state).status.is_syncing) {
      log.log('[Sync] Tick fired, skipped — is_syncing=true');
      return;
    }
    log.log('[Sync] Tick fired');
    sync().catch((e) => log.error('[Sync] Periodic sync failed:', e));
  }

  async function removeHandlers(unlisteners: UnlistenFn[]): Promise<void> {
    for (const unlisten of unlisteners) {
      try {
        await unlisten();
      } catch (e) {
        log.error('[SSE] Failed to remove a handler:', e);
      }
    }
  }

  async function startSse(): Promise<void> {
    if (sseStarted || sseStarting) return;
    sseStarting = true;
    const registered: UnlistenFn[] = [];
    try {
      registered.push(
        await listen<SseConnectionState>('sse-state', (event) => {
          log.log('[SSE] State changed:', event.payload);
          state.update((s) => ({ ...s, sseState: event.payload }));
        }),
      );
      registered.push(
        await listen<unknown>('sync-update', (event) => {
          log.log('[SSE] Sync update received:', event.payload);
          // Dropped, not queued: the run under way pulls this change too.
          if (get(state).status.is_syncing) return;
          sync().catch((e) => log.error('[SSE] Sync after update failed:', e));
        }),
      );
      await startSseCommand(call);
      sseUnlisteners = registered;
      sseStarted = true;
      log.log('[SSE] Connection started');
    } catch (e) {
      log.error('[SSE] Failed to start:', e);
      await removeHandlers(registered);
      state.update((s) => ({ ...s, sseState: 'Error' }));
      throw e;
    } finally {
      sseStarting = false;
    }
  }

  async function stopSse(): Promise<void> {
    const unlisteners = sseUnlisteners;
    sseUnlisteners = [];
    await removeHandlers(unlisteners);
    if (sseStarted) {
      sseStarted = false;
      try {
        await stopSseCommand(call);
      } catch (e) {
        log.error('[SSE] Failed to stop:', e);
      }
    }
    state.update((s) => ({ ...s, sseState: 'Disconnected' }));
    log.log('[SSE] Connection stopped');
  }

  const store: SyncStore = {
    subscribe: state.subscribe,
    status: derived(state, (s) => s.status),
    loadStatus,
    sync,
    startPeriodicSync() {
      if (periodic !== null) return;
      periodic = startTimer(tick, SYNC_INTERVAL_MS);
    },
    stopPeriodicSync() {
      if (periodic === null) return;
      stopTimer(periodic);
      periodic = null;
    },
    formatLastSync: (time) => formatLastSync(time, now()),
    startSse,
    stopSse,
    async refreshSseToken() {
      if (!sseStarted) return;
      try {
        await updateSseToken(call);
      } catch (e) {
        log.error('[SSE] Failed to refresh token:', e);
      }
    },
    async isSseConnected() {
      try {
        return (await isSseConnected(call)) === true;
      } catch (e) {
        log.error('[SSE] Failed to check connection:', e);
        return false;
      }
    },
    onSync(listener) {
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
    get isSyncing() {
      return get(state).status.is_syncing;
    },
    get pendingCount() {
      return get(state).status.pending_changes;
    },
    get lastSyncFormatted() {
      return formatLastSync(get(state).status.last_sync, now());
    },
    get sseState() {
      return get(state).sseState;
    },
  };
  return store;
}

/** This window's store; the other window has its own. */
export const syncStore = createSyncStore();
void syncStore.loadStatus();

export const onSync = (listener: SyncListener): (() => void) => syncStore.onSync(listener);
