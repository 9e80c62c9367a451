// The window's sign-in status: the status query, the browser sign-ins with their time limit and
// cancel, sign-out, and the start of the live-event client once the account is signed in.
import { derived, get, writable, type Readable } from 'svelte/store';
import { listen as listenToEvent, type EventHandler, type UnlistenFn } from '$lib/ipc/events';
import { errorText } from '$lib/ipc/invoke';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import {
  cancelAccountSwitch as cancelAccountSwitchCommand,
  cancelSignIn as cancelSignInCommand,
  confirmAccountSwitch as confirmAccountSwitchCommand,
  getUnsyncedChangeCount,
  getUserAuthStatus,
  userSignOut,
  type AccountSwitch,
  type UserAuthStatus,
  type UserInfo,
} from '$lib/features/auth/commands';

export const SIGN_IN_TIMEOUT_MS = 300_000;
export const SSE_START_ATTEMPTS = 3;
/** The wait after failed attempt n is n times this. */
export const SSE_RETRY_STEP_MS = 1000;
export const SIGN_IN_TIMEOUT_MESSAGE = 'Sign-in is taking too long. Please try again.';
/** The longest a sign-out waits for its last sync before it says what is still unsent. */
export const SIGN_OUT_SYNC_LIMIT_MS = 10_000;
/** The one key a sign-out keeps: the user has seen the introduction on this device. */
export const ONBOARDING_KEY = 'lumenwick-onboarding-complete';

export interface AuthState {
  status: UserAuthStatus | null;
  isLoading: boolean;
  error: string | null;
  cancelRequested: boolean;
  authUrl: string | null;
  /** Why the browser did not open for the running sign-in, or null. */
  browserFailed: string | null;
  /** A sign-in as another account that changes nothing until the user confirms it. */
  pendingSwitch: AccountSwitch | null;
}

/** What a sign-in and a sign-out drive of the window's synchronisation. */
export interface SessionSync {
  /** Starts the live-event client; resolves at once when it is started or starting. */
  startSse(): Promise<void>;
  stopSse(): Promise<void>;
  sync(): Promise<unknown>;
  status?: Readable<{ is_syncing: boolean }>;
}

/** What a sign-out empties of the window's focus session. */
export interface SessionTimer {
  /** Empties the store without the back end. */
  reset(): void;
}

// The window's synchronisation and timer build on the sign-in, so they cannot be imported here:
// the window's composition links them (`linkSession`). Until then a sign-in drives neither.
const linked: { sync: SessionSync; timer: SessionTimer } = {
  sync: {
    startSse: () => Promise.resolve(),
    stopSse: () => Promise.resolve(),
    sync: () => Promise.resolve(null),
  },
  timer: { reset: () => {} },
};

/** Links the window's synchronisation and timer to its sign-in store. */
export function linkSession(parts: Partial<typeof linked>): void {
  Object.assign(linked, parts);
}

export interface AuthStoreDeps {
  invoke?: Invoker;
  listen?: <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
  /** The sync store's live-event client and synchronisation, read at each use. */
  syncStore?: () => SessionSync;
  timerStore?: () => SessionTimer;
  storage?: () => Storage;
  reload?: () => void;
}

export interface AuthStore extends Readable<AuthState> {
  readonly isSignedIn: boolean;
  readonly user: UserInfo | null;
  /** The two values as stores, for components. */
  readonly stores: { isSignedIn: Readable<boolean>; authUser: Readable<UserInfo | null> };
  loadStatus(): Promise<void>;
  signIn(): Promise<void>;
  signInWithApple(): Promise<void>;
  cancelSignIn(): void;
  /** Goes on with the waiting switch: the prior account's data goes, the new account signs in. */
  confirmAccountSwitch(): Promise<void>;
  /** Drops the waiting switch; the device stays as it was. */
  cancelAccountSwitch(): void;
  /**
   * Runs one sync, waiting at most SIGN_OUT_SYNC_LIMIT_MS, then answers how many changes are
   * still unsent (null when that cannot be read). Never rejects.
   */
  prepareSignOut(): Promise<number | null>;
  signOut(): Promise<void>;
}

const delay = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

export function createAuthStore(deps: AuthStoreDeps = {}): AuthStore {
  const call = deps.invoke ?? defaultInvoker;
  const listen = deps.listen ?? listenToEvent;
  const syncStore = deps.syncStore ?? (() => linked.sync);
  const timerStore = deps.timerStore ?? (() => linked.timer);
  const storage = deps.storage ?? (() => localStorage);
  const reload = deps.reload ?? (() => location.reload());

  const state = writable<AuthState>({
    status: null,
    isLoading: false,
    error: null,
    cancelRequested: false,
    authUrl: null,
    browserFailed: null,
    pendingSwitch: null,
  });
  const set = (changes: Partial<AuthState>): void => state.update((s) => ({ ...s, ...changes }));
  const isSignedIn = derived(state, (s) => s.status?.is_signed_in ?? false);
  const authUser = derived(state, (s) => s.status?.user ?? null);
  let urlListener: Promise<unknown> | null = null;
  /** The user the waiting switch would replace, as its sign-in remembered it. */
  let switchFrom: string | null = null;

  // Never fails: without live events the interface still works, it only hears of changes later.
  async function startLiveEvents(): Promise<void> {
    for (let attempt = 1; attempt <= SSE_START_ATTEMPTS; attempt++) {
      console.log(`[SSE] Starting connection (attempt ${attempt}/${SSE_START_ATTEMPTS})...`);
      try {
        await syncStore().startSse();
        console.log('[SSE] Connection started successfully');
        return;
      } catch (e) {
        console.warn(`[SSE] Attempt ${attempt} failed:`, e);
      }
      if (attempt < SSE_START_ATTEMPTS) {
        const ms = SSE_RETRY_STEP_MS * attempt;
        console.log(`[SSE] Retrying in ${ms}ms...`);
        await delay(ms);
      }
    }
    console.warn('[SSE] All retry attempts exhausted, giving up');
  }

  function clearStorage(): void {
    try {
      storage().clear();
    } catch {
      // Nothing stored survives the reload that follows anyway.
    }
  }

  function apply(answer: UserAuthStatus, previousUserId: string | null): void {
    const { pending_switch: pendingSwitch, ...status } = answer;
    if (pendingSwitch) {
      // Nothing changed yet: the question waits in the window, the status stays the prior one.
      switchFrom = previousUserId;
      set({ status, isLoading: false, error: null, pendingSwitch });
      return;
    }
    const newId = answer.user?.id;
    if (answer.is_signed_in && previousUserId && newId && newId !== previousUserId) {
      // Another account: nothing the previous one left in this window may carry over.
      clearStorage();
      reload();
      return;
    }
    set({ status: answer, isLoading: false, error: null });
    if (!answer.is_signed_in) return;
    void startLiveEvents();
    void Promise.resolve()
      .then(() => syncStore().sync())
      .catch((e) => console.error('[Auth] Sync after sign-in failed:', e));
  }

  function listenForAuthUrl(): Promise<unknown> {
    urlListener ??= Promise.all([
      listen<string>('oauth-auth-url', (event) => set({ authUrl: event.payload })),
      listen<string>('oauth-browser-failed', (event) =>
        set({ browserFailed: String(event.payload || 'The web browser did not open.') }),
      ),
    ]).catch((e) => console.warn('[Auth] Could not listen for the sign-in link:', e));
    return urlListener;
  }

  async function runSignIn(command: 'start_user_sign_in' | 'start_apple_sign_in'): Promise<void> {
    set({
      isLoading: true,
      error: null,
      cancelRequested: false,
      authUrl: null,
      browserFailed: null,
      pendingSwitch: null,
    });
    await listenForAuthUrl();
    const previousUserId = get(state).status?.user?.id ?? null;
    let timedOut = false;
    let limit: ReturnType<typeof setTimeout> | undefined;

    const running = call<UserAuthStatus>(command);
    running.then(
      (answer) => {
        if (timedOut && (answer?.is_signed_in || answer?.pending_switch)) apply(answer, previousUserId);
      },
      () => {},
    );
    const expired = new Promise<never>((_, reject) => {
      limit = setTimeout(() => {
        timedOut = true;
        cancelSignInCommand(call).catch(() => {});
        reject(new Error(SIGN_IN_TIMEOUT_MESSAGE));
      }, SIGN_IN_TIMEOUT_MS);
    });

    try {
      const answer = await Promise.race([running, expired]);
      if (get(state).cancelRequested) set({ isLoading: false, cancelRequested: false });
      else apply(answer, previousUserId);
    } catch (e) {
      if (get(state).cancelRequested) set({ isLoading: false, error: null, cancelRequested: false });
      else set({ isLoading: false, error: errorText(e) });
    } finally {
      clearTimeout(limit);
      set({ authUrl: null, browserFailed: null });
    }
  }

  const store: AuthStore = {
    subscribe: state.subscribe,
    get isSignedIn() {
      return get(isSignedIn);
    },
    get user() {
      return get(authUser);
    },
    stores: { isSignedIn, authUser },

    async loadStatus() {
      set({ isLoading: true, error: null });
      try {
        const status = await getUserAuthStatus(call);
        set({ status, isLoading: false });
        if (status?.is_signed_in) void startLiveEvents();
      } catch (e) {
        set({ isLoading: false, error: errorText(e) });
      }
    },

    signIn: () => runSignIn('start_user_sign_in'),
    signInWithApple: () => runSignIn('start_apple_sign_in'),

    cancelSignIn() {
      set({ cancelRequested: true, isLoading: false, error: null });
      cancelSignInCommand(call).catch((e) =>
        console.error('[Auth] Failed to cancel sign-in on backend:', e),
      );
    },

    async confirmAccountSwitch() {
      const pending = get(state).pendingSwitch;
      if (!pending) return;
      set({ isLoading: true, error: null });
      try {
        const answer = await confirmAccountSwitchCommand(pending.account_id, call);
        set({ pendingSwitch: null });
        apply({ ...answer, pending_switch: null }, switchFrom);
      } catch (e) {
        set({ isLoading: false, pendingSwitch: null, error: errorText(e) });
      }
    },

    cancelAccountSwitch() {
      set({ pendingSwitch: null, isLoading: false, error: null });
      cancelAccountSwitchCommand(call).catch((e) =>
        console.error('[Auth] Failed to drop the waiting account switch:', e),
      );
    },

    async prepareSignOut() {
      const sync = syncStore();
      // A run already under way may have started before the latest change: one more after it.
      const busy = sync.status ? get(sync.status).is_syncing : false;
      const runs = (async () => {
        await sync.sync();
        if (busy) await sync.sync();
      })().catch((e) => console.error('[Auth] Sync before sign-out failed:', e));
      let limit: ReturnType<typeof setTimeout> | undefined;
      const expired = new Promise<void>((resolve) => (limit = setTimeout(resolve, SIGN_OUT_SYNC_LIMIT_MS)));
      await Promise.race([runs, expired]);
      clearTimeout(limit);
      try {
        return await getUnsyncedChangeCount(call);
      } catch (e) {
        console.error('Failed to count unsynced changes:', e);
        return null;
      }
    },

    async signOut() {
      set({ isLoading: true, error: null });
      try {
        await syncStore().stopSse();
        timerStore().reset();
        await userSignOut(call);
      } catch (e) {
        set({ isLoading: false, error: errorText(e) });
        return;
      }
      try {
        const onboarded = storage().getItem(ONBOARDING_KEY);
        storage().clear();
        if (onboarded) storage().setItem(ONBOARDING_KEY, onboarded);
      } catch {
        // The sign-out itself is done; a storage that cannot be written only keeps stale keys.
      }
      reload();
    },
  };

  void store.loadStatus();
  return store;
}

/** This window's store; the other window has its own. */
export const authStore = createAuthStore();
export const isSignedIn = authStore.stores.isSignedIn;
export const authUser = authStore.stores.authUser;
