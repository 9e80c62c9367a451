// The main window's start-up: the sign-in and encryption checks, the loads of initializeApp in
// their order (the features' steps in their phases), the first-sync fallback, the minute checks'
// timers and the minute clock.
import { get } from 'svelte/store';
import { getUserAuthStatus } from '$lib/frame/commands';
import type { RootEvents } from './events';
import type { StartupPhase } from './ports';
import type { RootRuntime } from './runtime';

const FALLBACK_MS = 8000;
const CORRAL_MAX_MS = 6000;
const CHECKS_FIRST_MS = 1500;
const CHECKS_EVERY_MS = 60_000;
const MINUTE_MS = 60_000;

export function createStartUp(rt: RootRuntime, events: RootEvents) {
  const { deps, ports, settings, state, timer, sync, handlers, timers, clock, invoke } = rt;
  const { appReady, autoStartEnabled, corrallingOverlayVisible } = state;

  let minuteClock: unknown = null;
  let checksTimeout: unknown = null;
  let checksInterval: unknown = null;
  let fallbackTimer: unknown = null;
  let corralTimer: unknown = null;
  let stopFallbackWatch: (() => void) | null = null;
  let removeSyncCallback: (() => void) | null = null;
  let runGeneration = 0;

  function stopMinuteChecks(): void {
    checksTimeout = rt.clearTimer(checksTimeout);
    checksInterval = rt.clearTimer(checksInterval, true);
  }

  function stopFallback(): void {
    fallbackTimer = rt.clearTimer(fallbackTimer);
    stopFallbackWatch?.();
    stopFallbackWatch = null;
  }

  function dropSyncCallback(): void {
    removeSyncCallback?.();
    removeSyncCallback = null;
  }

  async function checkEncryption(): Promise<boolean> {
    return ports.accountKey.check();
  }

  /** Starts the phase's steps in the order the features plugged in; each answers for its failure. */
  function startSteps(phase: StartupPhase, now: Date): void {
    for (const step of ports.startupSteps) {
      if (step.phase !== phase) continue;
      try {
        void Promise.resolve(step.run(now)).catch(() => {});
      } catch {
        // A step that throws is its feature's failure, as one that rejects.
      }
    }
  }

  /** Runs the phase's steps one after the other; a failure ends the loads. */
  async function awaitSteps(phase: StartupPhase): Promise<void> {
    for (const step of ports.startupSteps) {
      if (step.phase === phase) await step.run(clock());
    }
  }

  /** After the encryption screen: one sync, then a new start. */
  async function completeEncryption(): Promise<void> {
    try {
      await sync.sync();
      console.log('[EncryptionComplete] Post-setup sync complete, reloading page...');
    } catch (e) {
      console.error('[EncryptionComplete] Post-setup sync failed:', e);
    }
    deps.reload();
  }

  function enterAfterSignIn(): void {
    corralTimer = rt.clearTimer(corralTimer);
    corrallingOverlayVisible.set(true);
    appReady.set(true);
    corralTimer = timers.setTimeout(() => {
      corralTimer = null;
      corrallingOverlayVisible.set(false);
    }, CORRAL_MAX_MS);
    void initializeApp();
  }

  function enableAutoStartAfterFallback(): void {
    stopFallback();
    autoStartEnabled.set(true);
    corrallingOverlayVisible.set(false);
    console.log('[Init] First sync timed out, enabling auto-start (offline fallback)');
  }

  // With a run in flight at the fallback, the first moment no run is in flight counts instead.
  function armFallback(): void {
    fallbackTimer = timers.setTimeout(() => {
      fallbackTimer = null;
      if (get(autoStartEnabled)) return;
      if (!get(sync.status).is_syncing) return enableAutoStartAfterFallback();
      let armed = true;
      const unsubscribe = sync.status.subscribe((status) => {
        if (!armed) return;
        if (get(autoStartEnabled)) {
          armed = false;
          queueMicrotask(() => stopFallbackWatch?.());
        } else if (!status.is_syncing) {
          armed = false;
          queueMicrotask(enableAutoStartAfterFallback);
        }
      });
      stopFallbackWatch = () => {
        armed = false;
        unsubscribe();
      };
    }, FALLBACK_MS);
  }

  function runMinuteChecks(): void {
    for (const hooks of ports.hooks) {
      if (!hooks.everyMinute) continue;
      try {
        void Promise.resolve(hooks.everyMinute(get(autoStartEnabled))).catch(
          rt.logError('[Init] Minute check failed:'),
        );
      } catch (e) {
        console.error('[Init] Minute check failed:', e);
      }
    }
  }

  async function initializeApp(): Promise<void> {
    const generation = ++runGeneration;
    stopMinuteChecks();
    stopFallback();
    dropSyncCallback();
    events.removeListeners();

    state.initializing.set(true);
    state.splashMessage.set('Loading your session...');
    try {
      void settings.load().then(rt.settingsLoaded);
      startSteps('begin', clock());
      await timer.loadCurrentSession(true);
      timer.readAutoEndedNote().then(
        (note) => state.autoEndedNote.set(note ?? null),
        () => state.autoEndedNote.set(null),
      );
      await timer.endIfFromEarlierDay(clock());
      state.splashMessage.set('Checking other devices...');
      startSteps('devices', clock());
      state.sessionStateLoaded.set(true);
      state.splashMessage.set('Getting your tasks...');
      await awaitSteps('tasks');
      await handlers.loadAfterTasks?.();
    } catch (e) {
      console.error('[Init] initializeApp error, proceeding anyway:', e);
      state.sessionStateLoaded.set(true);
    }
    state.initializing.set(false);

    const today = clock();
    startSteps('loaded', today);

    try {
      let granted = await deps.permission.isPermissionGranted();
      if (!granted) granted = (await deps.permission.requestPermission()) === 'granted';
      console.log('[Notifications] Permission:', granted ? 'granted' : 'denied');
    } catch (e) {
      console.warn('[Notifications] Permission check failed:', e);
    }

    try {
      const status = await getUserAuthStatus(invoke);
      if (status?.is_signed_in) {
        sync.startPeriodicSync();
        void sync.sync().catch(rt.logError('[Init] Initial sync failed:'));
      } else {
        console.log('[Init] Not signed in, periodic sync disabled');
      }
    } catch (e) {
      console.warn('[Init] Auth status check failed, periodic sync disabled:', e);
    }
    // A later run took over while this one waited.
    if (generation !== runGeneration) return;

    armFallback();
    removeSyncCallback = sync.onSyncComplete(events.handleSyncComplete);
    checksTimeout = timers.setTimeout(() => {
      checksTimeout = null;
      runMinuteChecks();
      checksInterval = timers.setInterval(runMinuteChecks, CHECKS_EVERY_MS);
    }, CHECKS_FIRST_MS);

    startSteps('online', today);

    await events.listenAll(() => generation === runGeneration);
  }

  async function firstSignInCheck(): Promise<void> {
    try {
      console.log('[Init] Checking auth status...');
      const status = await getUserAuthStatus(invoke);
      console.log('[Init] Auth status:', status?.is_signed_in);
      if (status?.is_signed_in) {
        console.log('[Init] Checking encryption...');
        const ok = await checkEncryption();
        console.log(
          '[Init] Encryption check result:',
          ok,
          'encryptionMode:',
          get(state.encryptionMode) ?? undefined,
        );
        if (ok) {
          console.log('[Init] Setting appReady=true and calling initializeApp()');
          appReady.set(true);
          void initializeApp();
        }
      }
    } catch (e) {
      console.error('Failed to check auth status:', e);
    } finally {
      state.authChecking.set(false);
    }
  }

  function startMainWindow(): void {
    minuteClock = timers.setInterval(() => {
      const before = get(state.now).getHours();
      state.now.set(clock());
      const hour = get(state.now).getHours();
      if (hour !== before && (hour === 6 || hour === 18) && !get(deps.dayNight.isOverridden)) {
        deps.dayNight.resetToAuto();
      }
    }, MINUTE_MS);
    void firstSignInCheck();
    events.attachToWindow();
  }

  /** Creation, in both windows; the page sets the context right after. */
  function start(): void {
    deps.updater.start();
    try {
      void Promise.resolve(deps.attachConsole()).catch(() => {});
    } catch {
      // The console forwarding is a convenience.
    }
    if (rt.isMain) startMainWindow();
  }

  /** Ends every run and timer of the start-up; a run still waiting stops at its next step. */
  function stop(): void {
    runGeneration += 1;
    minuteClock = rt.clearTimer(minuteClock, true);
    stopMinuteChecks();
    stopFallback();
    corralTimer = rt.clearTimer(corralTimer);
  }

  return {
    start,
    stop,
    dropSyncCallback,
    initializeApp,
    checkEncryption,
    enterAfterSignIn,
    completeEncryption,
  };
}
