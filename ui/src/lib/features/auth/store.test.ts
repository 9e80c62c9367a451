import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserAuthStatus } from '$lib/features/auth/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import {
  createAuthStore,
  ONBOARDING_KEY,
  SIGN_IN_TIMEOUT_MESSAGE,
  SIGN_IN_TIMEOUT_MS,
  SIGN_OUT_SYNC_LIMIT_MS,
  type AuthStore,
} from './store';

const signedOut: UserAuthStatus = { has_credentials: false, is_signed_in: false, user: null };
const signedInAs = (id: string): UserAuthStatus => ({
  has_credentials: true,
  is_signed_in: true,
  user: { id, email: `${id}@example.com`, display_name: id.toUpperCase(), auth_provider: 'google' },
});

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

let bridge: FakeBridge;
let order: string[];
let startSse: () => Promise<void>;
let stopSse: () => Promise<void>;
let syncCalls: number;
let syncRun: () => Promise<unknown>;
const syncStatus = writable({ is_syncing: false });
let reload: ReturnType<typeof vi.fn>;
let logs: string[];

function store(): AuthStore {
  return createAuthStore({
    syncStore: () => ({
      startSse: () => {
        order.push('startSse');
        return startSse();
      },
      stopSse: () => {
        order.push('stopSse');
        return stopSse();
      },
      sync: () => {
        syncCalls += 1;
        return syncRun();
      },
      status: syncStatus,
    }),
    timerStore: () => ({ reset: () => void order.push('timer.reset') }),
    reload,
  });
}

const cancels = () => bridge.callsOf('cancel_sign_in').length;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  order = [];
  syncCalls = 0;
  syncRun = () => Promise.resolve(null);
  syncStatus.set({ is_syncing: false });
  startSse = () => Promise.resolve();
  stopSse = () => Promise.resolve();
  reload = vi.fn();
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(args.map(String).join(' '));
    });
  bridge = installFakeBridge({
    handlers: {
      get_user_auth_status: () => signedOut,
      cancel_sign_in: () => null,
      user_sign_out: () => null,
    },
  });
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('authStore status', () => {
  it('queries the status at creation and starts the live events only when signed in', async () => {
    bridge.handle('get_user_auth_status', () => signedInAs('u-1'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    expect(auth.isSignedIn).toBe(true);
    expect(auth.user?.id).toBe('u-1');
    expect(get(auth.stores.authUser)?.id).toBe('u-1');
    expect(order).toEqual(['startSse']);
    expect(logs).toContain('[SSE] Connection started successfully');
  });

  it('keeps the previous status when a later query fails', async () => {
    bridge.handle('get_user_auth_status', () => signedInAs('u-1'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    bridge.handle('get_user_auth_status', () => Promise.reject('keyring locked'));
    await auth.loadStatus();
    expect(get(auth)).toMatchObject({ isLoading: false, error: 'keyring locked' });
    expect(auth.user?.id).toBe('u-1');
  });

  it('gives up on the live events after three failures, 1 s and then 2 s apart', async () => {
    startSse = () => Promise.reject('refused');
    bridge.handle('get_user_auth_status', () => signedInAs('u-1'));
    store();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['startSse']);
    await vi.advanceTimersByTimeAsync(999);
    expect(order).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(order).toHaveLength(2);
    expect(logs).not.toContain('[SSE] All retry attempts exhausted, giving up');
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toHaveLength(3);
    expect(logs.filter((l) => l.startsWith('[SSE]'))).toEqual([
      '[SSE] Starting connection (attempt 1/3)...',
      '[SSE] Attempt 1 failed: refused',
      '[SSE] Retrying in 1000ms...',
      '[SSE] Starting connection (attempt 2/3)...',
      '[SSE] Attempt 2 failed: refused',
      '[SSE] Retrying in 2000ms...',
      '[SSE] Starting connection (attempt 3/3)...',
      '[SSE] Attempt 3 failed: refused',
      '[SSE] All retry attempts exhausted, giving up',
    ]);
  });
});

describe('authStore sign-in', () => {
  type Outcome = {
    name: string;
    /** What happens once the command runs; `answer` settles it. */
    act: (
      auth: AuthStore,
      answer: ReturnType<typeof pending<UserAuthStatus>>,
    ) => Promise<void>;
    error: string | null;
    signedIn: boolean;
    cancels: number;
    syncs: number;
  };
  const outcomes: Outcome[] = [
    {
      name: 'success',
      act: async (_, answer) => answer.resolve(signedInAs('u-1')),
      error: null,
      signedIn: true,
      cancels: 0,
      syncs: 1,
    },
    {
      name: 'command error',
      act: async (_, answer) => answer.reject('Token exchange failed: 400'),
      error: 'Token exchange failed: 400',
      signedIn: false,
      cancels: 0,
      syncs: 0,
    },
    {
      name: 'cancel before the answer',
      act: async (auth, answer) => {
        auth.cancelSignIn();
        await vi.advanceTimersByTimeAsync(0);
        answer.reject('Sign-in cancelled');
      },
      error: null,
      signedIn: false,
      cancels: 1,
      syncs: 0,
    },
    {
      name: 'cancel that loses to a success already on its way',
      act: async (auth, answer) => {
        answer.resolve(signedInAs('u-1'));
        auth.cancelSignIn();
      },
      error: null,
      signedIn: false,
      cancels: 1,
      syncs: 0,
    },
    {
      name: 'limit fired',
      act: async () => {
        await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS - 1);
        expect(get(authUnderTest).isLoading).toBe(true);
        await vi.advanceTimersByTimeAsync(1);
      },
      error: SIGN_IN_TIMEOUT_MESSAGE,
      signedIn: false,
      cancels: 1,
      syncs: 0,
    },
    {
      name: 'late success after the limit',
      act: async (_, answer) => {
        await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS);
        expect(get(authUnderTest).error).toBe(SIGN_IN_TIMEOUT_MESSAGE);
        await vi.advanceTimersByTimeAsync(1000);
        answer.resolve(signedInAs('u-1'));
      },
      error: null,
      signedIn: true,
      cancels: 1,
      syncs: 1,
    },
  ];
  let authUnderTest: AuthStore;

  it.each(outcomes)('$name', async ({ act, error, signedIn, cancels: cancelCount, syncs }) => {
    const answer = pending<UserAuthStatus>();
    bridge.handle('start_user_sign_in', () => answer.promise);
    const auth = store();
    authUnderTest = auth;
    await vi.advanceTimersByTimeAsync(0);
    const done = auth.signIn();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(auth).isLoading).toBe(true);
    await act(auth, answer);
    await done;
    await vi.advanceTimersByTimeAsync(0);
    expect(get(auth)).toMatchObject({ isLoading: false, error, cancelRequested: false, authUrl: null });
    expect(auth.isSignedIn).toBe(signedIn);
    expect(cancels()).toBe(cancelCount);
    expect(syncCalls).toBe(syncs);
    expect(order).toEqual(signedIn ? ['startSse'] : []);
    expect(reload).not.toHaveBeenCalled();
  });

  it('drops a late answer that is not signed in', async () => {
    const answer = pending<UserAuthStatus>();
    bridge.handle('start_user_sign_in', () => answer.promise);
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    const done = auth.signIn();
    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS);
    await done;
    answer.resolve(signedOut);
    await vi.advanceTimersByTimeAsync(0);
    expect(get(auth).error).toBe(SIGN_IN_TIMEOUT_MESSAGE);
  });

  it('sends the Apple command and keeps the sign-in link from the event until it ends', async () => {
    const answer = pending<UserAuthStatus>();
    bridge.handle('start_apple_sign_in', () => answer.promise);
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    const done = auth.signInWithApple();
    await vi.advanceTimersByTimeAsync(0);
    bridge.emitEvent('oauth-auth-url', 'https://auth.example/authorize?state=s1');
    expect(get(auth).authUrl).toBe('https://auth.example/authorize?state=s1');
    answer.resolve(signedInAs('u-1'));
    await done;
    expect(get(auth).authUrl).toBeNull();
    expect(bridge.callsOf('start_user_sign_in')).toHaveLength(0);
    expect(bridge.callsOf('start_apple_sign_in')).toEqual([{}]);
  });

  it('listens for the sign-in link once however many sign-ins run', async () => {
    bridge.handle('start_user_sign_in', () => Promise.reject('declined'));
    const auth = store();
    await auth.signIn();
    await auth.signIn();
    expect(bridge.listenedEvents()).toEqual(['oauth-auth-url', 'oauth-browser-failed']);
  });

  it('logs a cancel the back end refuses and still returns to idle', async () => {
    const answer = pending<UserAuthStatus>();
    bridge.handle('start_user_sign_in', () => answer.promise);
    bridge.handle('cancel_sign_in', () => Promise.reject('no sign-in running'));
    const auth = store();
    const done = auth.signIn();
    await vi.advanceTimersByTimeAsync(0);
    auth.cancelSignIn();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(auth)).toMatchObject({ isLoading: false, error: null });
    expect(logs).toContain('[Auth] Failed to cancel sign-in on backend: no sign-in running');
    answer.reject('Sign-in cancelled');
    await done;
    expect(get(auth).error).toBeNull();
  });
});

describe('authStore after the sign-in was lost', () => {
  it.each([
    { name: 'another account clears everything and reloads', as: 'u-2', reloads: true },
    { name: 'the same account is taken without a reload', as: 'u-1', reloads: false },
  ])('$name', async ({ as, reloads }) => {
    // As after auth-invalidated: the status still names the previous user.
    bridge.handle('get_user_auth_status', () => signedInAs('u-1'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    order = [];
    localStorage.setItem(ONBOARDING_KEY, 'true');
    localStorage.setItem('lumenwick-theme', 'dark');
    bridge.handle('start_user_sign_in', () => signedInAs(as));
    await auth.signIn();
    await vi.advanceTimersByTimeAsync(0);
    if (reloads) {
      expect(localStorage.length).toBe(0);
      expect(reload).toHaveBeenCalledOnce();
      expect(order).toEqual([]);
      expect(syncCalls).toBe(0);
    } else {
      expect(localStorage.length).toBe(2);
      expect(reload).not.toHaveBeenCalled();
      expect(order).toEqual(['startSse']);
      expect(syncCalls).toBe(1);
      expect(auth.user?.id).toBe('u-1');
    }
  });

  it('a first sign-in with no user remembered never reloads', async () => {
    localStorage.setItem('lumenwick-theme', 'dark');
    bridge.handle('start_user_sign_in', () => signedInAs('u-2'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    await auth.signIn();
    expect(reload).not.toHaveBeenCalled();
    expect(localStorage.getItem('lumenwick-theme')).toBe('dark');
  });
});

describe('authStore sign-out', () => {
  it.each([
    { name: 'keeps only the onboarding key', onboarded: 'true', left: { [ONBOARDING_KEY]: 'true' } },
    { name: 'empties storage without it', onboarded: null, left: {} },
    { name: 'drops an empty onboarding value', onboarded: '', left: {} },
  ])('$name', async ({ onboarded, left }) => {
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    if (onboarded !== null) localStorage.setItem(ONBOARDING_KEY, onboarded);
    localStorage.setItem('lumenwick-theme', 'dark');
    await auth.signOut();
    expect(Object.fromEntries(Object.entries(localStorage))).toEqual(left);
    expect(order).toEqual(['stopSse', 'timer.reset']);
    expect(bridge.callsOf('user_sign_out')).toHaveLength(1);
    expect(reload).toHaveBeenCalledOnce();
  });

  it.each([
    { name: 'the live events will not stop', fail: 'stopSse', reaches: ['stopSse'], signOuts: 0 },
    {
      name: 'the back end refuses',
      fail: 'user_sign_out',
      reaches: ['stopSse', 'timer.reset'],
      signOuts: 1,
    },
  ])('shows the error and stays when $name', async ({ fail, reaches, signOuts }) => {
    if (fail === 'stopSse') stopSse = () => Promise.reject('still connecting');
    else bridge.handle('user_sign_out', () => Promise.reject('still connecting'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    localStorage.setItem('lumenwick-theme', 'dark');
    await auth.signOut();
    expect(get(auth)).toMatchObject({ isLoading: false, error: 'still connecting' });
    expect(order).toEqual(reaches);
    expect(bridge.callsOf('user_sign_out')).toHaveLength(signOuts);
    expect(reload).not.toHaveBeenCalled();
    expect(localStorage.getItem('lumenwick-theme')).toBe('dark');
  });
});

describe('authStore before a sign-out', () => {
  it('runs one sync, then answers what is still unsent, signing nothing out', async () => {
    bridge.handle('get_unsynced_change_count', () => 3);
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    expect(await auth.prepareSignOut()).toBe(3);
    expect(syncCalls).toBe(1);
    expect(order).toEqual([]);
    expect(bridge.callsOf('user_sign_out')).toHaveLength(0);
  });

  it('waits for a run under way and then runs one more', async () => {
    bridge.handle('get_unsynced_change_count', () => 0);
    syncStatus.set({ is_syncing: true });
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    expect(await auth.prepareSignOut()).toBe(0);
    expect(syncCalls).toBe(2);
  });

  it('stops waiting for a sync that hangs after the limit', async () => {
    bridge.handle('get_unsynced_change_count', () => 2);
    syncRun = () => new Promise(() => {});
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    let answer: number | null | undefined;
    void auth.prepareSignOut().then((n) => (answer = n));
    await vi.advanceTimersByTimeAsync(SIGN_OUT_SYNC_LIMIT_MS - 1);
    expect(answer).toBeUndefined();
    expect(bridge.callsOf('get_unsynced_change_count')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe(2);
  });

  it('answers null when the count cannot be read', async () => {
    bridge.handle('get_unsynced_change_count', () => Promise.reject('no database'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    expect(await auth.prepareSignOut()).toBeNull();
    expect(logs.some((line) => line.startsWith('Failed to count unsynced changes:'))).toBe(true);
  });
});

describe('authStore account switch', () => {
  const waiting = (prior: UserAuthStatus): UserAuthStatus => ({
    ...prior,
    pending_switch: { account_id: 'u-2', email: 'u-2@example.com', prior_email: 'u-1@example.com', unsynced_changes: 5 },
  });

  async function signedInAndAsked() {
    bridge.handle('get_user_auth_status', () => signedInAs('u-1'));
    bridge.handle('start_user_sign_in', () => waiting(signedInAs('u-1')));
    bridge.handle('cancel_account_switch', () => null);
    bridge.handle('confirm_account_switch', () => signedInAs('u-2'));
    const auth = store();
    await vi.advanceTimersByTimeAsync(0);
    order = [];
    await auth.signIn();
    return auth;
  }

  it('holds a sign-in as another account as a question and changes nothing', async () => {
    const auth = await signedInAndAsked();
    expect(get(auth)).toMatchObject({ isLoading: false, error: null });
    expect(get(auth).pendingSwitch).toMatchObject({ account_id: 'u-2', unsynced_changes: 5 });
    expect(auth.user?.id).toBe('u-1');
    expect(order).toEqual([]);
    expect(syncCalls).toBe(0);
    expect(reload).not.toHaveBeenCalled();
  });

  it('drops the question on cancel, and goes on as a sign-in once confirmed', async () => {
    let auth = await signedInAndAsked();
    auth.cancelAccountSwitch();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(auth).pendingSwitch).toBeNull();
    expect(bridge.callsOf('cancel_account_switch')).toHaveLength(1);
    expect(bridge.callsOf('confirm_account_switch')).toHaveLength(0);
    expect(auth.user?.id).toBe('u-1');

    auth = await signedInAndAsked();
    localStorage.setItem('left-by-u-1', 'x');
    await auth.confirmAccountSwitch();
    expect(bridge.callsOf('confirm_account_switch')).toEqual([{ accountId: 'u-2' }]);
    // Another account than the one signed in before: nothing of it stays in this window.
    expect(localStorage.getItem('left-by-u-1')).toBeNull();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('signs in from the signed-out screen once confirmed, and reports a refused confirmation', async () => {
    bridge.handle('start_user_sign_in', () => waiting(signedOut));
    bridge.handle('confirm_account_switch', () => signedInAs('u-2'));
    const auth = store();
    await auth.signIn();
    expect(get(auth).pendingSwitch?.email).toBe('u-2@example.com');
    await auth.confirmAccountSwitch();
    expect(auth.user?.id).toBe('u-2');
    expect(get(auth).pendingSwitch).toBeNull();
    expect(syncCalls).toBe(1);

    bridge.handle('confirm_account_switch', () => Promise.reject('No sign-in is waiting for confirmation'));
    await auth.signIn();
    await auth.confirmAccountSwitch();
    expect(get(auth)).toMatchObject({
      isLoading: false,
      pendingSwitch: null,
      error: 'No sign-in is waiting for confirmation',
    });
  });
});
