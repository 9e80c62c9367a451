import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncResult } from '$lib/features/sync/commands';
import { IpcError, type ErrorKind } from '$lib/ipc/invoke';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createSyncStore, formatLastSync, SYNC_INTERVAL_MS, type SyncStore } from './store';

/** A command answer the test settles by hand. */
function pending<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const result = (fields: Partial<SyncResult> = {}): SyncResult => ({
  pushed: 0,
  pulled: 0,
  tasks_pulled: 0,
  last_sync: '2026-12-16T10:00:00Z',
  ...fields,
});

const backendStatus = {
  is_syncing: false,
  last_sync: '2026-12-16T10:00:00Z',
  last_error: null,
  pending_changes: 4,
  dead_lettered: 0,
};

let bridge: FakeBridge;
let logs: string[];
let target: EventTarget;
let invalidations: number;

const logger = {
  log: (...args: unknown[]) => void logs.push(args.map(String).join(' ')),
  warn: (...args: unknown[]) => void logs.push(args.map(String).join(' ')),
  error: (...args: unknown[]) => void logs.push(args.map(String).join(' ')),
};

function store(): SyncStore {
  return createSyncStore({ console: logger, target });
}

const sent = (cmd: string): number => bridge.callsOf(cmd).length;

beforeEach(() => {
  vi.useFakeTimers();
  logs = [];
  invalidations = 0;
  target = new EventTarget();
  target.addEventListener('auth-invalidated', () => (invalidations += 1));
  bridge = installFakeBridge({
    handlers: {
      get_sync_status: () => backendStatus,
      sync_data: () => result(),
      start_sse: () => 'started',
      stop_sse: () => null,
      update_sse_token: () => null,
      is_sse_connected: () => true,
    },
  });
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
});

describe('sync', () => {
  it('joins calls made while a run is under way into one "sync_data"', async () => {
    const answer = pending<SyncResult>();
    bridge.handle('sync_data', () => answer.promise);
    const s = store();
    const settled: number[] = [];
    const calls = [s.sync(), s.sync(), s.sync()].map((p, i) => p.then(() => settled.push(i)));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('sync_data')).toBe(1);
    expect(s.isSyncing).toBe(true);
    expect(get(s).isManualSync).toBe(true);
    expect(settled).toEqual([]);

    answer.resolve(result({ last_sync: '2026-12-16T11:00:00Z' }));
    await Promise.all(calls);
    expect(settled).toHaveLength(3);
    expect(sent('sync_data')).toBe(1);
    expect(get(s).isManualSync).toBe(false);

    // The next call after the run is a run of its own.
    await s.sync();
    expect(sent('sync_data')).toBe(2);
  });

  it('sets the count to 0 at once, then takes the status the back end reports', async () => {
    const status = pending<typeof backendStatus>();
    bridge.handle('get_sync_status', () => status.promise);
    const s = store();
    await s.sync();
    expect(get(s).status).toEqual({
      is_syncing: false,
      last_sync: '2026-12-16T10:00:00Z',
      last_error: null,
      pending_changes: 0,
      dead_lettered: 0,
    });
    expect(get(s).lastResult).toEqual(result());
    status.resolve(backendStatus);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.pendingCount).toBe(4);
  });

  it('tells the listeners, in the order they came, only of runs that pulled changes', async () => {
    const s = store();
    const heard: string[] = [];
    s.onSync((r) => void heard.push(`first:${r.pulled}`));
    const remove = s.onSync(() => void heard.push('removed'));
    s.onSync((r) => void heard.push(`second:${r.pulled}`));
    remove();

    await s.sync();
    expect(heard).toEqual([]);

    bridge.handle('sync_data', () => result({ pulled: 3, tasks_pulled: 1 }));
    await s.sync();
    expect(heard).toEqual(['first:3', 'second:3']);
  });

  it('a listener that fails does not keep the others from hearing', async () => {
    const s = store();
    const heard: string[] = [];
    s.onSync(() => {
      throw new Error('boom');
    });
    s.onSync(() => Promise.reject(new Error('later boom')));
    s.onSync(() => void heard.push('last'));
    bridge.handle('sync_data', () => result({ pulled: 1 }));
    await s.sync();
    await vi.advanceTimersByTimeAsync(0);
    expect(heard).toEqual(['last']);
    expect(logs.filter((l) => l.startsWith('[Sync] Sync listener failed:'))).toHaveLength(2);
  });

  // The back end's kind and status decide, never the text: a text that names the sign-in
  // without a kind asks for nothing.
  it.each([
    ['Auth failed: Push failed: 401 Unauthorized - x', 'unauthorized', 401, 1],
    ['Token refresh failed: 401 Unauthorized', 'unauthorized', 401, 1],
    ['Push failed: 400 Bad Request - Session not found or revoked', 'unauthorized', 400, 1],
    ['Not signed in', 'not_signed_in', null, 1],
    ['Auth failed: Push failed: 500 Internal Server Error - {"error":"Unauthorized"}', 'unauthorized', 500, 1],
    ['Sync already in progress', null, null, 0],
    ['Pull failed: 500 Internal Server Error - x', 'server', 500, 0],
    ['Token refresh failed: 401 Unauthorized', null, null, 0],
  ] as [string, ErrorKind | null, number | null, number][])(
    'a run failing with "%s" (%s, %s) raises auth-invalidated %i time(s) and never rejects',
    async (message, kind, code, times) => {
    bridge.handle('sync_data', () => Promise.reject(new IpcError(message, kind, code)));
    const s = store();
    await expect(s.sync()).resolves.toBeUndefined();
    expect(invalidations).toBe(times);
    const value = get(s);
    expect(value.error).toBe(message);
    expect(value.status.last_error).toBe(message);
    expect(value.status.is_syncing).toBe(false);
    expect(value.isManualSync).toBe(false);
    expect(logs.includes('[Sync] Auth token is invalid, notifying UI to force re-sign-in')).toBe(
      times > 0,
    );
    // A failed run does not ask for the status.
    expect(sent('get_sync_status')).toBe(0);
  },
  );

  it('clears the error when the next run starts', async () => {
    bridge.handle('sync_data', () => Promise.reject('Pull failed'));
    const s = store();
    await s.sync();
    const answer = pending<SyncResult>();
    bridge.handle('sync_data', () => answer.promise);
    const next = s.sync();
    expect(get(s).error).toBeNull();
    answer.resolve(result());
    await next;
    expect(get(s).status.last_error).toBeNull();
  });

  it('a status that arrives while a run is under way keeps the run marked', async () => {
    const status = pending<typeof backendStatus>();
    bridge.handle('get_sync_status', () => status.promise);
    const answer = pending<SyncResult>();
    const s = store();
    await s.sync();
    bridge.handle('sync_data', () => answer.promise);
    void s.sync();
    status.resolve(backendStatus);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.isSyncing).toBe(true);
    answer.resolve(result());
  });
});

describe('held-off runs', () => {
  const skipped = () => result({ skipped: true, next_try_at: '2026-12-16T10:02:00+00:00' });

  it('an automatic call that was held off keeps the last failure and tells no listener', async () => {
    bridge.handle('sync_data', () => Promise.reject('Pull failed: 503 Service Unavailable - '));
    const s = store();
    const told: SyncResult[] = [];
    s.onSync((r) => void told.push(r));
    await s.sync();
    bridge.handle('sync_data', () => ({ ...skipped(), pulled: 0 }));
    await s.sync();
    const value = get(s);
    expect(value.error).toBe('Pull failed: 503 Service Unavailable - ');
    expect(value.status.last_error).toBe('Pull failed: 503 Service Unavailable - ');
    expect(value.status.is_syncing).toBe(false);
    expect(value.lastResult).toBeNull();
    expect(told).toEqual([]);
    expect(bridge.callsOf('sync_data')).toEqual([{}, {}]);
  });

  it("the user's press says so, and runs after an automatic call that was held off", async () => {
    const automatic = pending<SyncResult>();
    bridge.handle('sync_data', (args) => (args.userAsked ? result() : automatic.promise));
    const s = store();
    const tick = s.sync();
    const press = s.sync({ userAsked: true });
    automatic.resolve(skipped());
    await tick;
    await press;
    expect(bridge.callsOf('sync_data')).toEqual([{}, { userAsked: true }]);
    expect(get(s).lastResult).toEqual(result());
    expect(get(s).error).toBeNull();
  });

  it('a press that finds an automatic run that did run joins it', async () => {
    const automatic = pending<SyncResult>();
    bridge.handle('sync_data', () => automatic.promise);
    const s = store();
    const tick = s.sync();
    const press = s.sync({ userAsked: true });
    automatic.resolve(result());
    await Promise.all([tick, press]);
    expect(sent('sync_data')).toBe(1);
  });
});

describe('loadStatus', () => {
  it('keeps the previous status when the query fails', async () => {
    const s = store();
    await s.loadStatus();
    bridge.handle('get_sync_status', () => Promise.reject('pool not ready'));
    await s.loadStatus();
    expect(get(s).status).toEqual(backendStatus);
    expect(logs).toContain('Failed to load sync status: pool not ready');
  });
});

describe('periodic sync', () => {
  it('runs every 5 s until stopped, and skips a tick while a run is under way', async () => {
    const answer = pending<SyncResult>();
    bridge.handle('sync_data', () => answer.promise);
    const s = store();
    s.startPeriodicSync();
    s.startPeriodicSync();
    await vi.advanceTimersByTimeAsync(SYNC_INTERVAL_MS);
    expect(sent('sync_data')).toBe(1);
    expect(logs).toContain('[Sync] Tick fired');

    await vi.advanceTimersByTimeAsync(SYNC_INTERVAL_MS);
    expect(logs).toContain('[Sync] Tick fired, skipped — is_syncing=true');
    expect(sent('sync_data')).toBe(1);

    answer.resolve(result());
    bridge.handle('sync_data', () => result());
    await vi.advanceTimersByTimeAsync(SYNC_INTERVAL_MS);
    expect(sent('sync_data')).toBe(2);

    s.stopPeriodicSync();
    await vi.advanceTimersByTimeAsync(SYNC_INTERVAL_MS * 3);
    expect(sent('sync_data')).toBe(2);
  });
});

describe('formatLastSync', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  const ago = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
  it.each([
    [null, 'Never'],
    [undefined, 'Never'],
    ['', 'Never'],
    [ago(0.5), 'Just now'],
    [ago(1), '1m ago'],
    [ago(59), '59m ago'],
    [ago(60), '1h ago'],
    [ago(23 * 60 + 59), '23h ago'],
    [ago(24 * 60), '1d ago'],
    [ago(48 * 60), '2d ago'],
    ['not a time', 'Unknown'],
  ])('%s reads "%s"', (time, text) => {
    expect(formatLastSync(time, now)).toBe(text);
  });
});

describe('live events', () => {
  it('runs a sync on "sync-update" and drops one that arrives during a run', async () => {
    const answer = pending<SyncResult>();
    bridge.handle('sync_data', () => answer.promise);
    const s = store();
    await s.startSse();
    bridge.emitEvent('sync-update', { entity_types: ['task'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('sync_data')).toBe(1);

    bridge.emitEvent('sync-update', { entity_types: ['task'] });
    answer.resolve(result());
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('sync_data')).toBe(1);
  });

  it('keeps the state the client reports', async () => {
    const s = store();
    await s.startSse();
    bridge.emitEvent('sse-state', 'Connected');
    expect(s.sseState).toBe('Connected');
  });

  it('starts the client once, and stops only the client it started', async () => {
    const s = store();
    await s.stopSse();
    expect(sent('stop_sse')).toBe(0);
    await s.refreshSseToken();
    expect(sent('update_sse_token')).toBe(0);

    await Promise.all([s.startSse(), s.startSse()]);
    await s.startSse();
    expect(sent('start_sse')).toBe(1);
    expect(bridge.listenedEvents().sort()).toEqual(['sse-state', 'sync-update']);
    await s.refreshSseToken();
    expect(sent('update_sse_token')).toBe(1);

    await s.stopSse();
    expect(sent('stop_sse')).toBe(1);
    expect(bridge.listenedEvents()).toEqual([]);
    expect(s.sseState).toBe('Disconnected');

    // Stopped, it can start again.
    await s.startSse();
    expect(sent('start_sse')).toBe(2);
  });

  it('a failed start leaves no handler, reports "Error" and rejects, so a retry can start', async () => {
    bridge.handle('start_sse', () => Promise.reject('Token error: Not signed in'));
    const s = store();
    await expect(s.startSse()).rejects.toBe('Token error: Not signed in');
    expect(bridge.listenedEvents()).toEqual([]);
    expect(s.sseState).toBe('Error');

    bridge.handle('start_sse', () => 'started');
    await s.startSse();
    expect(sent('start_sse')).toBe(2);
    expect(bridge.listenedEvents()).toHaveLength(2);
  });

  it('answers false when the connection check fails', async () => {
    const s = store();
    expect(await s.isSseConnected()).toBe(true);
    bridge.handle('is_sse_connected', () => Promise.reject('no state'));
    expect(await s.isSseConnected()).toBe(false);
  });
});
