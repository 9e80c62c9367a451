import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import type { SyncResult, SyncStatus } from '$lib/features/sync/commands';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { createAuthStore } from '$lib/features/auth/store';
import { createSyncStore, type SyncStore } from '$lib/features/sync/store';
import AccountSyncSection from './AccountSyncSection.svelte';
import { CLEAR_QUEUE_QUESTION } from './block';

const NOW = new Date('2026-12-16T12:00:00Z');
const fiveMinutesAgo = new Date(NOW.getTime() - 5 * 60_000).toISOString();

const status = (fields: Partial<SyncStatus> = {}): SyncStatus => ({
  is_syncing: false,
  last_sync: fiveMinutesAgo,
  last_error: null,
  pending_changes: 2,
  dead_lettered: 0,
  ...fields,
});

const result = (fields: Partial<SyncResult> = {}): SyncResult => ({
  pushed: 0,
  pulled: 0,
  tasks_pulled: 0,
  last_sync: NOW.toISOString(),
  ...fields,
});

let bridge: FakeBridge;
let store: SyncStore;
let toasts: NotificationStore;
let confirm: ReturnType<typeof vi.fn>;

async function show(handlers: Record<string, CommandHandler> = {}, signedIn = true) {
  bridge = installFakeBridge({
    handlers: {
      get_user_auth_status: () => ({
        is_signed_in: signedIn,
        user: signedIn ? { id: 'u-1', email: 'ada@example.com', auth_provider: 'google' } : null,
      }),
      get_sync_status: () => status(),
      sync_data: () => result(),
      clear_sync_queue: () => 1,
      ...handlers,
    },
  });
  const auth = createAuthStore({
    syncStore: () => ({ startSse: async () => {}, stopSse: async () => {}, sync: async () => null }),
    timerStore: () => ({ reset: () => {} }),
    reload: () => {},
  });
  store = createSyncStore({ console: { log: () => {}, warn: () => {}, error: () => {} } });
  toasts = createNotifications();
  render(AccountSyncSection, { auth, store, toast: toasts, confirm });
  await vi.advanceTimersByTimeAsync(0);
}

const lastSynced = (): string | null | undefined =>
  screen.queryByTestId('last-synced')?.textContent?.trim();
const syncButton = (): HTMLButtonElement =>
  screen.getByRole('button', { name: /Sync Now|Syncing\.\.\./ }) as HTMLButtonElement;
const alertText = (): string | null => screen.queryByRole('alert')?.textContent ?? null;
const toastTexts = (): string[] => get(toasts.list).map((t) => t.message);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  confirm = vi.fn(() => true);
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the Sync block', () => {
  it('loads the status when it opens and shows the last sync', async () => {
    await show();
    expect(bridge.callsOf('get_sync_status')).toHaveLength(1);
    expect(lastSynced()).toBe('Last synced: 5m ago');
  });

  it.each([null, ''])('reads "Not synced yet" for a last sync of %j', async (lastSync) => {
    await show({ get_sync_status: () => status({ last_sync: lastSync }) });
    expect(lastSynced()).toBe('Not synced yet');
  });

  it('a run whose result has an empty last sync reads "Not synced yet"', async () => {
    let reported = status();
    await show({
      get_sync_status: () => reported,
      sync_data: () => {
        reported = status({ last_sync: '' });
        return result({ last_sync: '' });
      },
    });
    await fireEvent.click(syncButton());
    await vi.advanceTimersByTimeAsync(0);
    expect(lastSynced()).toBe('Not synced yet');
  });

  it('is busy only during its own press, then shows the run\'s error', async () => {
    let fail!: (reason: unknown) => void;
    await show({ sync_data: () => new Promise((_resolve, reject) => (fail = reject)) });
    await fireEvent.click(syncButton());
    expect(syncButton().textContent?.trim()).toBe('Syncing...');
    expect(syncButton().disabled).toBe(true);
    expect(syncButton().querySelector('svg')?.getAttribute('data-spinning')).toBe('true');
    fail('Pull failed: 500 Internal Server Error - down');
    await vi.advanceTimersByTimeAsync(0);
    expect(syncButton().textContent?.trim()).toBe('Sync Now');
    expect(syncButton().disabled).toBe(false);
    expect(alertText()).toBe('Pull failed: 500 Internal Server Error - down');
    // The user's own run: it goes ahead even while automatic runs are held off.
    expect(bridge.callsOf('sync_data')).toEqual([{ userAsked: true }]);
  });

  it('a run it did not start leaves the button alone; a press waits for that run', async () => {
    let fail!: (reason: unknown) => void;
    await show({ sync_data: () => new Promise((_resolve, reject) => (fail = reject)) });
    void store.sync();
    await vi.advanceTimersByTimeAsync(0);
    expect(syncButton().disabled).toBe(false);
    expect(syncButton().textContent?.trim()).toBe('Sync Now');

    await fireEvent.click(syncButton());
    expect(syncButton().disabled).toBe(true);
    fail('Sync already in progress');
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('sync_data')).toHaveLength(1);
    expect(alertText()).toBe('Sync already in progress');

    // A successful press clears it.
    bridge.handle('sync_data', () => result());
    await fireEvent.click(syncButton());
    await vi.advanceTimersByTimeAsync(0);
    expect(alertText()).toBeNull();
  });

  it('shows nothing of synchronisation while signed out', async () => {
    await show({}, false);
    expect(screen.queryByTestId('sync-rows')).toBeNull();
    expect(screen.queryByText('Clear pending sync queue')).toBeNull();
  });
});

describe('changes that could not be applied', () => {
  const line = (): string | null | undefined =>
    screen.queryByTestId('set-aside')?.textContent?.replace(/\s+/g, ' ').trim();

  it.each([
    [0, undefined],
    [1, "1 change from another device couldn't be applied Details"],
    [3, "3 changes from other devices couldn't be applied Details"],
  ])('with %i set aside reads %j', async (count, text) => {
    await show({ get_sync_status: () => status({ set_aside: count }) });
    expect(line()).toBe(text);
  });

  it('takes the count of a run that just ended, before the status is read again', async () => {
    let reads = 0;
    await show({
      sync_data: () => result({ set_aside: 2 }),
      get_sync_status: () => (++reads === 1 ? status() : new Promise(() => {})),
    });
    expect(line()).toBeUndefined();
    await fireEvent.click(syncButton());
    await vi.advanceTimersByTimeAsync(0);
    expect(line()).toBe("2 changes from other devices couldn't be applied Details");
  });

  it('shows each change\'s type and error on request, and a failure to read them', async () => {
    await show({
      get_sync_status: () => status({ set_aside: 1 }),
      get_set_aside_changes: () => [
        { entity_type: 'dose_log', entity_id: 'd-1', error: 'Value out of range: takenAt', set_aside_at: NOW.toISOString() },
      ],
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('get_set_aside_changes')).toHaveLength(1);
    const details = screen.getByTestId('set-aside-details').textContent?.replace(/\s+/g, ' ');
    expect(details).toContain('dose log: Value out of range: takenAt');
    expect(screen.getByRole('button', { name: 'Hide details' }).getAttribute('aria-expanded')).toBe('true');

    await fireEvent.click(screen.getByRole('button', { name: 'Hide details' }));
    expect(screen.queryByTestId('set-aside-details')).toBeNull();
    bridge.handle('get_set_aside_changes', () => Promise.reject('database is locked'));
    await fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByTestId('set-aside-details').textContent?.trim()).toBe(
      'Could not read the details. Try again.',
    );
  });
});

describe('clearing the queue', () => {
  const clear = () => fireEvent.click(screen.getByText('Clear pending sync queue'));

  it.each([
    [1, 'Cleared 1 pending sync operation.'],
    [0, 'Cleared 0 pending sync operations.'],
    [5, 'Cleared 5 pending sync operations.'],
  ])('with %i rows toasts "%s" and does not reload the status', async (rows, text) => {
    await show({ clear_sync_queue: () => rows });
    await clear();
    await vi.advanceTimersByTimeAsync(0);
    expect(confirm).toHaveBeenCalledWith(CLEAR_QUEUE_QUESTION);
    expect(toastTexts()).toEqual([text]);
    expect(bridge.callsOf('get_sync_status')).toHaveLength(1);
  });

  it('a declined confirmation sends nothing', async () => {
    confirm.mockReturnValue(false);
    await show();
    await clear();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('clear_sync_queue')).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });

  it('a failure shows its own text on the error line, which a later clear removes', async () => {
    await show({ clear_sync_queue: () => Promise.reject('database is locked') });
    await clear();
    await vi.advanceTimersByTimeAsync(0);
    expect(alertText()).toBe('Could not clear the queue. Try again.');
    expect(toastTexts()).toEqual([]);

    bridge.handle('clear_sync_queue', () => 0);
    await clear();
    await vi.advanceTimersByTimeAsync(0);
    expect(alertText()).toBeNull();
  });
});
