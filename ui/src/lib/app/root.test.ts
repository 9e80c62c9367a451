import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportPort } from '$lib/features/export/port';
import { parkingLotHandlers, parkingLotOpenFor } from '$lib/features/focus/port';
import { DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { checkinPort } from '$lib/features/journal/port';
import { checkinStore } from '$lib/features/journal/store';
import { dialogStateFor, taskDialogsPort } from '$lib/features/task-dialogs/port';
import { thoughtsPort } from '$lib/features/thoughts/port';
import { thoughtTrapFor } from '$lib/features/thoughts/prompt';
import type { DayNightStore } from '$lib/frame/theme/day-night';
import type { NotificationStore } from '$lib/frame/toasts/store';
import type { CommandHandler, FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { isPermissionGranted, requestPermission } from '$lib/permissions/notification';
import { createTaskStore } from '$lib/features/tasks/store';
import { plugIn, type FeaturePort } from '$lib/frame/ports';
import type { RootController, RootDeps } from '$lib/frame/root';
import { logicalDate } from '$lib/util/time';
import type { FakePorts } from '$lib/app/testing/fake-ports';
import { createTestRoot, endRoots } from '$lib/app/testing/root';
import { task } from '$lib/frame/testing/task';

let bridge: FakeBridge;
let ports: FakePorts;
let root: RootController;
let toasts: NotificationStore;
let dayNight: DayNightStore;
let navigate: ReturnType<typeof vi.fn>;
let reload: ReturnType<typeof vi.fn>;
let logs: string[];

const FRAME_NOISE = new Set(['plugin:app|version', 'plugin:event|unlisten']);

function setup(
  handlers: Record<string, CommandHandler> = {},
  label = 'main',
  adapt: (ports: FakePorts) => FakePorts = (p) => p,
  permission: RootDeps['permission'] = { isPermissionGranted, requestPermission },
): RootController {
  reload = vi.fn();
  const made = createTestRoot({
    label,
    handlers: { clear_local_active_session: () => null, discard_session: () => null, ...handlers },
    adapt,
    updater: { start: () => void made.bridge.calls.push({ cmd: 'updater.start', args: {} }) },
    permission,
    reload,
  });
  ({ bridge, ports, root, navigate, dayNight, notifications: toasts } = made);
  return root;
}

async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

function sent(): string[] {
  return bridge.calls.map((c) => c.cmd).filter((cmd) => !FRAME_NOISE.has(cmd));
}

/** Starts a signed-in, configured main window and lets its start-up run to the end. */
async function running(handlers: Record<string, CommandHandler> = {}): Promise<void> {
  setup(handlers).start();
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 5, 9, 0, 0) });
  localStorage.clear();
  logs = [];
  const keep = (...args: unknown[]) => void logs.push(args.map(String).join(' '));
  vi.spyOn(console, 'log').mockImplementation(keep);
  vi.spyOn(console, 'warn').mockImplementation(keep);
  vi.spyOn(console, 'error').mockImplementation(keep);
});
afterEach(() => {
  endRoots();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start-up of the main window', () => {
  it('loads in order, registers the 13 listeners and walks the splash texts', async () => {
    setup();
    const splash: string[] = [];
    root.state.splashMessage.subscribe((m) => splash.push(m));
    const shown: boolean[] = [];
    root.state.initializing.subscribe((v) => shown.push(v));
    root.start();
    await flush();

    const listens = bridge.callsOf('plugin:event|listen').map((a) => a.event);
    expect(sent()).toEqual([
      'updater.start',
      'get_user_auth_status',
      'get_encryption_status',
      'get_settings',
      'stats.load',
      'timer.loadCurrentSession',
      'get_auto_ended_note',
      'remote.load',
      'tasks.load',
      'focus.loadCompletedPauseFractions',
      'checkin.init',
      'recurring.load',
      'occurrences.load',
      'plugin:notification|is_permission_granted',
      'get_user_auth_status',
      'sync.startPeriodicSync',
      'sync.sync',
      'loadForDateRange',
      ...listens.map(() => 'plugin:event|listen'),
    ]);
    expect(listens).toEqual([
      'show-quick-capture',
      'quick-access-complete',
      'toggle-focus-mode',
      'toggle-pause',
      'show-thought-trap',
      'session-transferred',
      'timer-session-ended',
      'timer-session-paused',
      'timer-session-resumed',
      'timer-session-started',
      'timer-auto-paused',
      'tasks-changed',
      'notification-fallback',
    ]);
    expect(bridge.callsOf('timer.loadCurrentSession')).toEqual([{ force: true }]);
    expect(bridge.callsOf('occurrences.load')).toEqual([{ start: '2026-03-05', end: '2026-03-12' }]);
    expect(bridge.callsOf('loadForDateRange')).toEqual([
      {
        start: new Date(2026, 2, 4, 0, 0, 0, 0).toISOString(),
        end: new Date(2026, 2, 6, 23, 59, 59, 999).toISOString(),
      },
    ]);
    expect(splash).toEqual([
      'Loading...',
      'Loading your session...',
      'Checking other devices...',
      'Getting your tasks...',
    ]);
    expect(shown).toEqual([false, true, false]);
    expect(get(root.state.appReady)).toBe(true);
    expect(get(root.state.authChecking)).toBe(false);
    expect(get(root.state.sessionStateLoaded)).toBe(true);
  });

  it('a second initializeApp leaves one set of listeners', async () => {
    await running();
    await root.initializeApp();
    await flush();
    expect(bridge.listenedEvents()).toHaveLength(13);
    expect(root.eventCount()).toBe(13);
  });

  it('a failing load still hides the splash and sets up the listeners', async () => {
    setup();
    ports.taskStore.load = () => Promise.reject(new Error('boom'));
    root.start();
    await flush();
    expect(logs).toContain('[Init] initializeApp error, proceeding anyway: Error: boom');
    expect(get(root.state.initializing)).toBe(false);
    expect(get(root.state.sessionStateLoaded)).toBe(true);
    expect(bridge.listenedEvents()).toHaveLength(13);
  });

  it.each([
    ['begin', 'throws'],
    ['devices', 'rejects'],
    ['loaded', 'throws'],
    ['online', 'rejects'],
  ] as const)("a feature's %s step that %s costs only its own load", async (phase, how) => {
    const run = () => {
      if (how === 'throws') throw new Error('step');
      return Promise.reject(new Error('step'));
    };
    setup({}, 'main', (fake) => ({ ...fake, ...plugIn(fake, { startupSteps: [{ phase, run }] }) }));
    root.start();
    await flush();
    expect(logs.some((line) => line.startsWith('[Init] initializeApp error'))).toBe(false);
    expect(sent()).toEqual(expect.arrayContaining(['tasks.load', 'occurrences.load', 'sync.sync', 'loadForDateRange']));
    expect(bridge.listenedEvents()).toHaveLength(13);
  });

  it('a listener that fails to register leaves the rest unregistered', async () => {
    setup();
    let count = 0;
    const real = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) =>
      cmd === 'plugin:event|listen' && ++count === 3 ? Promise.reject('nope') : real(cmd, args);
    root.start();
    await flush();
    expect(bridge.listenedEvents()).toEqual(['show-quick-capture', 'quick-access-complete']);
  });

  it('a permission request that never settles keeps the listeners away', async () => {
    setup({ 'plugin:notification|is_permission_granted': () => false }, 'main', (p) => p, {
      isPermissionGranted,
      requestPermission: () => new Promise(() => {}),
    });
    vi.stubGlobal('Notification', undefined);
    root.start();
    await flush();
    expect(bridge.listenedEvents()).toEqual([]);
    vi.unstubAllGlobals();
  });

  it.each([
    [{ is_signed_in: false }, '[Init] Not signed in, periodic sync disabled'],
    [new Error('down'), '[Init] Auth status check failed, periodic sync disabled: Error: down'],
  ])('the second sign-in check %s disables the periodic sync', async (answer, line) => {
    let asked = 0;
    await running({
      get_user_auth_status: () => {
        asked += 1;
        if (asked === 1) return { is_signed_in: true };
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    expect(logs).toContain(line);
    expect(sent()).not.toContain('sync.startPeriodicSync');
  });

  it('the popup starts the update store but no sign-in check, clock or listeners', async () => {
    setup({}, 'quick-access').start();
    await flush();
    expect(sent()).toEqual(['updater.start']);
    window.dispatchEvent(new Event('auth-invalidated'));
    expect(logs).toEqual([]);
  });

  it.each([
    ['not signed in', { get_user_auth_status: () => ({ is_signed_in: false }) }, null],
    ['failed', { get_user_auth_status: () => Promise.reject('x') }, null],
  ])('a sign-in check that is %s ends on the sign-in view', async (_name, handlers, mode) => {
    await running(handlers as Record<string, CommandHandler>);
    expect(get(root.state.authChecking)).toBe(false);
    expect(get(root.state.appReady)).toBe(false);
    expect(get(root.state.encryptionMode)).toBe(mode);
    expect(sent()).not.toContain('get_settings');
  });
});

describe('teardown', () => {
  it("ends the handler sets' own subscriptions with the frame", () => {
    const ended: string[] = [];
    setup({}, 'main', (p) => ({ ...p, hostedHandlers: [...p.hostedHandlers, () => ({ destroy: () => void ended.push('tasks') })] }));
    expect(ended).toEqual([]);
    root.destroy();
    expect(ended).toEqual(['tasks']);
  });
});

describe('encryption check', () => {
  it.each([
    [{ server_enabled: true }, 'import'],
    [{}, 'setup'],
  ])('status %j shows the %s screen and loads nothing', async (status, mode) => {
    await running({ get_encryption_status: () => status });
    expect(get(root.state.encryptionMode)).toBe(mode);
    expect(get(root.state.appReady)).toBe(false);
    expect(sent()).not.toContain('get_settings');
  });

  it('a failed status check shows import with a warning', async () => {
    await running({ get_encryption_status: () => Promise.reject('offline') });
    expect(get(root.state.encryptionMode)).toBe('import');
    expect(logs).toContain('[Encryption] Status check failed, showing import: offline');
  });

  it('completion syncs once and reloads, also when the sync fails', async () => {
    await running({ get_encryption_status: () => ({}) });
    ports.nextSync = () => Promise.reject('no network');
    await root.completeEncryption();
    expect(bridge.callsOf('sync.sync')).toHaveLength(1);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(logs).toContain('[EncryptionComplete] Post-setup sync failed: no network');
  });

  it('the entry after sign-in shows the overlay for at most 6 s and starts up', async () => {
    await running({ get_user_auth_status: () => ({ is_signed_in: false }) });
    root.enterAfterSignIn();
    expect(get(root.state.corrallingOverlayVisible)).toBe(true);
    expect(get(root.state.appReady)).toBe(true);
    await vi.advanceTimersByTimeAsync(5999);
    expect(get(root.state.corrallingOverlayVisible)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(root.state.corrallingOverlayVisible)).toBe(false);
    expect(sent()).toContain('get_settings');
  });
});

describe('logical day of the running session', () => {
  it.each([
    ['23:30 at 03:59 next night', new Date(2026, 2, 3, 23, 30), new Date(2026, 2, 4, 3, 59), false],
    ['23:30 at 04:00 next day', new Date(2026, 2, 3, 23, 30), new Date(2026, 2, 4, 4, 0), true],
    ['Tue 03:00 at Tue 09:00', new Date(2026, 2, 3, 3, 0), new Date(2026, 2, 3, 9, 0), true],
    ['Tue 09:00 at Tue 23:59', new Date(2026, 2, 3, 9, 0), new Date(2026, 2, 3, 23, 59), false],
  ])('a session started %s: ended %s', async (_name, started, at, ended) => {
    vi.setSystemTime(at);
    setup();
    ports.timer.set({
      session: { id: 's1', startedAt: started.toISOString() },
      isRemote: false,
      remoteTaskId: null,
      elapsedSeconds: 0,
    });
    root.start();
    await flush();
    expect(sent().includes('timer.end')).toBe(ended);
    expect(logs.some((l) => l.startsWith('[Init] Ending stale session from previous day: s1'))).toBe(
      ended,
    );
  });

  it('moves instants before 04:00 to the day before', () => {
    expect(logicalDate(new Date(2026, 2, 1, 3, 59))).toBe('2026-02-28');
    expect(logicalDate(new Date(2026, 2, 1, 4, 0))).toBe('2026-03-01');
  });
});

describe('first-sync fallback', () => {
  it('with no run in flight, auto-start begins at 8000 ms', async () => {
    await running();
    await vi.advanceTimersByTimeAsync(7999);
    expect(get(root.state.autoStartEnabled)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(root.state.autoStartEnabled)).toBe(true);
    expect(logs).toContain('[Init] First sync timed out, enabling auto-start (offline fallback)');
  });

  it.each([
    ['resolves', () => Promise.resolve({ pulled: 0 })],
    ['rejects', () => Promise.reject('offline')],
  ])('a run in flight until 9 s that %s enables it at 9 s', async (_name, settle) => {
    setup();
    ports.nextSync = () => {
      ports.syncing.set(true);
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          ports.syncing.set(false);
          settle().then(resolve, reject);
        }, 9000),
      );
    };
    root.start();
    await flush();
    await vi.advanceTimersByTimeAsync(8000);
    expect(get(root.state.autoStartEnabled)).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(get(root.state.autoStartEnabled)).toBe(true);
  });

  it('a run pulling 3 at 5 s enables it at 5 s through the callback', async () => {
    await running();
    await vi.advanceTimersByTimeAsync(5000);
    await ports.completeSync({ pulled: 3, tasks_pulled: 0 });
    expect(get(root.state.autoStartEnabled)).toBe(true);
    expect(logs).toContain('[SyncComplete] First sync complete, auto-start enabled');
  });
});

describe('back-end events', () => {
  it('"tasks-changed" within 5 s of a local edit is skipped; later it loads', async () => {
    await running();
    const loads = () => bridge.callsOf('tasks.load').length;
    const before = loads();
    root.state.lastLocalTaskUpdateAt.set(Date.now());
    await vi.advanceTimersByTimeAsync(4000);
    bridge.emitEvent('tasks-changed', {});
    await flush();
    expect(loads()).toBe(before);
    expect(logs).toContain('[TasksChanged] Skipping reload, local edit guard active');
    await vi.advanceTimersByTimeAsync(2000);
    bridge.emitEvent('tasks-changed', {});
    await flush();
    expect(loads()).toBe(before + 1);
  });

  it('"notification-fallback" is muted 30 s after the overlay-ending sync', async () => {
    await running();
    root.state.corrallingOverlayVisible.set(true);
    await ports.completeSync({ pulled: 1, tasks_pulled: 0 });
    expect(get(root.state.corrallingOverlayVisible)).toBe(false);
    const warnings = () => get(toasts.list).filter((t) => t.type === 'warning').map((t) => t.message);
    await vi.advanceTimersByTimeAsync(29_000);
    bridge.emitEvent('notification-fallback', { title: 'T', body: 'B' });
    await flush();
    expect(warnings()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    bridge.emitEvent('notification-fallback', { title: 'T', body: 'B' });
    await flush();
    expect(warnings()).toEqual(['T: B']);
  });

  it('"notification-fallback" is not muted by a sync without the overlay', async () => {
    await running();
    await ports.completeSync({ pulled: 1, tasks_pulled: 0 });
    bridge.emitEvent('notification-fallback', { title: 'T', body: 'B' });
    await flush();
    expect(get(toasts.list).map((t) => t.message)).toEqual(['T: B']);
  });

  it('"session-transferred" after an own takeover is ignored', async () => {
    await running();
    root.state.recentOwnTakeover.set(true);
    bridge.emitEvent('session-transferred', { transferred_to: 'Laptop' });
    await flush();
    expect(sent()).not.toContain('clear_local_active_session');
    expect(logs).toContain('[Takeover] Ignoring session-transferred event (we did the takeover)');
  });

  it.each([
    [{ transferred_to: 'Laptop' }, 'Laptop', (): unknown => null],
    [{}, 'another device', (): unknown => Promise.reject('db gone')],
  ])('"session-transferred" %j shows %s for 5 s', async (payload, device, clear) => {
    await running({ clear_local_active_session: clear });
    bridge.emitEvent('session-transferred', payload);
    await flush();
    expect(sent()).toContain('timer.clearLocalSession');
    expect(sent()).toContain('clear_local_active_session');
    expect(get(root.state.sessionTransferredAway)).toBe(true);
    expect(get(root.state.transferredToDevice)).toBe(device);
    expect(get(root.state.transferBannerVisible)).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(root.state.transferBannerVisible)).toBe(false);
  });

  it.each([
    ['toggle-pause', 'focus.handleFocusPauseResume'],
    ['quick-access-complete', 'focus.handleFocusComplete'],
  ])('"%s" with no session does nothing', async (event, handler) => {
    await running();
    bridge.emitEvent(event, {});
    await flush();
    expect(sent()).not.toContain(handler);
  });

  it('"quick-access-complete" during a session selects its task and completes', async () => {
    await running();
    ports.tasks.set([task({ id: 't1', title: 'Write' })]);
    root.state.selectedTask.set(task({ id: 't0' }));
    ports.timer.set({
      session: { id: 's', taskId: 't1', startedAt: new Date().toISOString() },
      isRemote: false,
      remoteTaskId: null,
      elapsedSeconds: 0,
    });
    bridge.emitEvent('quick-access-complete', {});
    await flush();
    expect(get(root.state.selectedTask)?.id).toBe('t1');
    expect(sent().slice(-2)).toEqual(['focus.handleBeforeComplete', 'focus.handleFocusComplete']);
  });

  it('"timer-session-ended" reloads the session and clears the selection when none runs', async () => {
    await running();
    root.state.selectedTask.set(task({ id: 't0' }));
    bridge.emitEvent('timer-session-ended', {});
    await flush();
    expect(bridge.callsOf('timer.loadCurrentSession').at(-1)).toEqual({});
    expect(get(root.state.selectedTask)).toBeNull();
  });

  it.each([['timer-session-started'], ['timer-session-paused'], ['timer-session-resumed']])(
    '"%s" reloads the session without force',
    async (event) => {
      await running();
      bridge.emitEvent(event, {});
      await flush();
      expect(bridge.callsOf('timer.loadCurrentSession').at(-1)).toEqual({});
    },
  );

  it('"timer-session-started" reads the tasks again: the start moved its task into today', async () => {
    // The back end's rows: the start marks an inbox task in progress and moves it to now.
    let rows = [task({ id: 'write', title: 'Write', status: 'inbox' })];
    setup({ get_tasks: () => rows }, 'main', (p) => ({ ...p, taskStore: createTaskStore() })).start();
    await flush();
    const today = ports.taskStore.scheduledTasks;
    expect(get(today)).toEqual([]);

    rows = [task({ id: 'write', title: 'Write', status: 'in_progress', scheduledStart: new Date().toISOString() })];
    bridge.emitEvent('timer-session-started', {});
    await flush();
    expect(get(today).map((t) => [t.id, t.status])).toEqual([['write', 'in_progress']]);
  });

  it.each([
    [true, true],
    [false, false],
  ])('"show-thought-trap" with the journal on %s opens it: %s', async (enabled, opens) => {
    const withJournal = (fake: FakePorts): FakePorts => ({ ...fake, ...plugIn(fake, thoughtsPort) });
    setup({ get_settings: () => ({ ...DEFAULT_SETTINGS, thoughtTrapEnabled: enabled }) }, 'main', withJournal).start();
    await flush();
    bridge.emitEvent('show-thought-trap', null);
    await flush();
    expect(get(thoughtTrapFor(root.frame).open)).toBe(opens);
  });

  it('"timer-auto-paused" passes the reason; "toggle-focus-mode" raises the window event', async () => {
    await running();
    const seen = vi.fn();
    window.addEventListener('lw-toggle-focus-fullscreen', seen);
    bridge.emitEvent('timer-auto-paused', { reason: 'idle' });
    bridge.emitEvent('toggle-focus-mode', null);
    await flush();
    expect(bridge.callsOf('timer.handleAutoPause')).toEqual([{ reason: 'idle' }]);
    expect(seen).toHaveBeenCalledTimes(1);
    window.removeEventListener('lw-toggle-focus-fullscreen', seen);
  });
});

describe('sync-complete callback', () => {
  it('pulled tasks 5 s after an edit reload everything but the tasks', async () => {
    await running();
    root.state.lastLocalTaskUpdateAt.set(Date.now());
    await vi.advanceTimersByTimeAsync(5000);
    const from = bridge.calls.length;
    await ports.completeSync({ pulled: 2, tasks_pulled: 2 });
    await flush();
    const after = bridge.calls.slice(from).map((c) => c.cmd);
    expect(after).toEqual(
      expect.arrayContaining([
        'stats.load',
        'checkin.loadTodayStatus',
        'checkin.dismissIfCompleted',
        'get_settings',
        'progression.load',
        'timer.loadCurrentSession',
        'remote.load',
      ]),
    );
    expect(after).not.toContain('tasks.load');
  });

  it('pulled tasks without a recent edit reload tasks and occurrences', async () => {
    await running();
    const from = bridge.calls.length;
    await ports.completeSync({ pulled: 1, tasks_pulled: 1 });
    expect(bridge.calls.slice(from).map((c) => c.cmd)).toEqual(
      expect.arrayContaining(['tasks.load', 'occurrences.load']),
    );
  });

  it('a failing refresh still clears the running flag and enables auto-start', async () => {
    await running();
    ports.timerStore.loadCurrentSession = () => Promise.reject(new Error('gone'));
    const running_: boolean[] = [];
    root.state.syncCompletionRunning.subscribe((v) => running_.push(v));
    await ports.completeSync({ pulled: 1, tasks_pulled: 0 });
    expect(running_).toEqual([false, true, false]);
    expect(get(root.state.autoStartEnabled)).toBe(true);
    expect(logs).toContain('[SyncComplete] Refresh failed: Error: gone');
  });

  it.each([
    [{ pulled: 2, tasks_pulled: 2 }, false],
    [{ pulled: 1, tasks_pulled: 0 }, true],
  ])("a feature's reload starts after the frame's own, told %j and a recent edit: %s", async (result, edited) => {
    await running();
    ports.syncReloads.push(({ result: got, recentLocalEdit, now }) =>
      bridge.calls.push({
        cmd: 'feature.reload',
        args: { pulled: got.tasks_pulled, recentLocalEdit, now: now.getTime() },
      }),
    );
    if (edited) root.state.lastLocalTaskUpdateAt.set(Date.now());
    const from = bridge.calls.length;
    await ports.completeSync(result);
    const after = bridge.calls.slice(from).map((c) => c.cmd);
    expect(after.indexOf('feature.reload')).toBe(after.indexOf('progression.load') + 1);
    expect(after.indexOf('feature.reload')).toBeLessThan(after.indexOf('timer.loadCurrentSession'));
    expect(bridge.callsOf('feature.reload')).toEqual([
      { pulled: result.tasks_pulled, recentLocalEdit: edited, now: Date.now() },
    ]);
  });

  it('with no local session, a remote one is mirrored', async () => {
    await running();
    ports.remote.set({ taskId: 't9' });
    const before = bridge.callsOf('timer.loadCurrentSession').length;
    await ports.completeSync({ pulled: 1, tasks_pulled: 0 });
    expect(bridge.callsOf('timer.loadCurrentSession').length).toBe(before + 2);
    expect(logs).toContain('[SyncComplete] Triggering loadCurrentSession for remote mirror');
  });

  it('a local and a remote session of one task discard the local one', async () => {
    await running();
    ports.timer.set({
      session: { id: 's', taskId: 't1', startedAt: new Date().toISOString() },
      isRemote: false,
      remoteTaskId: null,
      elapsedSeconds: 0,
    });
    ports.remote.set({ taskId: 't1' });
    await ports.completeSync({ pulled: 1, tasks_pulled: 0 });
    expect(sent()).toEqual(expect.arrayContaining(['discard_session', 'timer.clearLocalSession']));
  });
});

describe('window events and capture', () => {
  it('"auth-invalidated" leaves the frame and stops the periodic sync', async () => {
    await running();
    window.dispatchEvent(new Event('auth-invalidated'));
    expect(get(root.state.appReady)).toBe(false);
    expect(sent().at(-1)).toBe('sync.stopPeriodicSync');
    expect(bridge.listenedEvents()).toHaveLength(13);
  });

  const editable = () => {
    const element = document.createElement('div');
    element.setAttribute('contenteditable', 'true');
    return element;
  };
  const input = (type: string) => () => Object.assign(document.createElement('input'), { type });
  // A control that keeps its keys to itself, as a row's inner button or a swatch group does.
  const keeping = () => {
    const element = document.createElement('button');
    element.addEventListener('keydown', (event) => event.stopPropagation());
    return element;
  };
  it.each([
    ['an input', false, () => document.createElement('input')],
    ['a search field', false, input('search')],
    ['a number field', false, input('number')],
    ['a textarea', false, () => document.createElement('textarea')],
    ['a content-editable', false, editable],
    ['a button', true, () => document.createElement('button')],
    ['a checkbox', true, input('checkbox')],
    ['a radio button', true, input('radio')],
    ['a range', true, input('range')],
    ['a select', true, () => document.createElement('select')],
    ['a button that stops its keys', true, keeping],
  ])('Ctrl+"," in %s navigates: %s', async (_name, goes, make) => {
    await running();
    const element = make();
    document.body.append(element);
    element.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
    expect(navigate.mock.calls).toEqual(goes ? [['/settings']] : []);
    element.remove();
  });

  it('Meta+"," also opens the settings; "," alone does not', async () => {
    await running();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ',' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', metaKey: true }));
    expect(navigate.mock.calls).toEqual([['/settings']]);
  });

  /** The frame with these features' dialogs plugged in beside the fake ports. */
  const withFeatures =
    (...features: FeaturePort[]) =>
    (fake: FakePorts): FakePorts => ({ ...fake, ...plugIn(fake, ...features) });

  it('triggerCapture opens the quick capture, the parking lot in a session, nothing over a dialog', async () => {
    setup({}, 'main', withFeatures(taskDialogsPort, exportPort, { hostedHandlers: [parkingLotHandlers] })).start();
    await flush();
    const { capturing } = dialogStateFor(root.frame);
    const parkingLot = parkingLotOpenFor(root.frame);
    root.triggerCapture();
    expect(get(capturing)).toBe(true);
    capturing.set(false);

    ports.timer.set({ session: null, isRemote: true, remoteTaskId: 't', elapsedSeconds: 0 });
    bridge.emitEvent('show-quick-capture', null);
    await flush();
    expect(get(parkingLot)).toBe(true);
    expect(get(capturing)).toBe(false);
    parkingLot.set(false);

    root.context.setShowDataExportDialog(true);
    root.triggerCapture();
    expect(get(parkingLot)).toBe(false);
  });

  it('triggerCapture does nothing while the check-in dialog is open', async () => {
    // The journal's dialog and handlers over the fake ports' check-in store.
    const journal = { hostedDialogs: checkinPort.hostedDialogs, hostedHandlers: checkinPort.hostedHandlers };
    setup({}, 'main', withFeatures(taskDialogsPort, journal)).start();
    await flush();
    checkinStore.openCheckin('morning');
    root.triggerCapture();
    expect(get(dialogStateFor(root.frame).capturing)).toBe(false);
    checkinStore.closeCheckin();
    root.triggerCapture();
    expect(get(dialogStateFor(root.frame).capturing)).toBe(true);
  });

  it('the running session adopts its task and queues its open subtasks', async () => {
    await running();
    ports.tasks.set([
      task({ id: 't1', title: 'Parent' }),
      task({ id: 'a', parentId: 't1', position: 2, status: 'todo', title: 'A' }),
      task({ id: 'b', parentId: 't1', position: 1, status: 'done', title: 'B' }),
    ]);
    ports.timer.set({
      session: { id: 's', taskId: 't1', startedAt: new Date().toISOString() },
      isRemote: false,
      remoteTaskId: null,
      elapsedSeconds: 42,
    });
    expect(get(root.state.selectedTask)?.id).toBe('t1');
    expect(get(root.state.subtaskMode)).toMatchObject({
      active: true,
      index: 0,
      startOffsetSeconds: 42,
      activeSubtaskId: 'a',
      activeSubtaskTitle: 'A',
    });
    expect(get(root.state.subtaskMode).queue.map((t) => t.id)).toEqual(['a']);
  });

  it('the minute clock resets day and night only on the hour turning 6 or 18', async () => {
    vi.setSystemTime(new Date(2026, 2, 5, 17, 58, 30));
    await running();
    const reset = vi.spyOn(dayNight, 'resetToAuto');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reset).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reset).toHaveBeenCalledTimes(1);
    expect(get(root.state.now).getHours()).toBe(18);
  });

  it('check-in prompts run at 1.5 s and then every minute', async () => {
    await running();
    const checks = () => bridge.callsOf('checkin.promptCheck').length;
    await vi.advanceTimersByTimeAsync(1499);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checks()).toBe(2);
  });
});
