// The takeover of another device's session over the real timer, task and mirror stores, one fake
// bridge answering as the back end would before and after the takeover.
import { get } from 'svelte/store';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { createRoot } from '$lib/frame/root';
import { createSettingsStore, DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { createDayNight } from '$lib/frame/theme/day-night';
import { fakePorts, withFeatureHandlers } from '$lib/app/testing/fake-ports';
import type { FrameState } from '$lib/frame/ports';
import { testFrameState, type TestFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import type { FocusSessionRecord, RemoteActiveSession } from '$lib/features/focus/commands';
import { listen } from '$lib/ipc/events';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { isPermissionGranted, requestPermission } from '$lib/permissions/notification';
import { createRemoteSessionStore, type RemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTaskStore, type TaskStore } from '$lib/features/tasks/store';
import { createTimerStore, type TimerStore } from '$lib/features/focus/store';
import {
  createRemoteSessionHandlers,
  OWN_TAKEOVER_MS,
  remoteSessionHandlers,
  type RemoteSessionControls,
} from './handlers';

const START = new Date('2026-03-05T09:00:00Z');
const tenMinutesAgo = new Date(START.getTime() - 10 * 60_000).toISOString();

const remote = (fields: Partial<RemoteActiveSession> = {}): RemoteActiveSession => ({
  sessionId: 's-1',
  deviceId: 'laptop-id',
  deviceName: 'Laptop',
  startedAt: tenMinutesAgo,
  taskId: 'essay',
  isStale: false,
  isPaused: false,
  pauseIntervals: [],
  targetDurationMinutes: 25,
  elapsedOffsetSeconds: 0,
  pausedDurationSeconds: 0,
  ...fields,
});

const local = (fields: Partial<FocusSessionRecord> = {}): FocusSessionRecord => ({
  id: 's-1',
  taskId: 'essay',
  startedAt: tenMinutesAgo,
  targetDurationMinutes: 25,
  pausedDurationSeconds: 0,
  elapsedOffsetSeconds: 0,
  isPaused: false,
  pauseIntervals: [],
  ...fields,
});

const ESSAY = task({ id: 'essay', title: 'Draft the essay', status: 'in_progress' });

let bridge: FakeBridge;
let frame: TestFrameState;
let timer: TimerStore;
let tasks: TaskStore;
let mirror: RemoteSessionStore;
let toasts: NotificationStore;
let handlers: RemoteSessionControls;
let warnings: string[];

/**
 * Before the takeover this device has no session and mirrors `before`; once taken over the
 * back end answers `after` as this device's session.
 */
async function mirrored(
  before: RemoteActiveSession,
  after: FocusSessionRecord,
  more: Record<string, CommandHandler> = {},
): Promise<void> {
  let taken = false;
  bridge = installFakeBridge({
    handlers: {
      get_current_session: () => (taken ? after : null),
      get_remote_active_session: () => (taken ? null : before),
      validate_session_freshness: () => null,
      takeover_session: () => {
        taken = true;
        return { success: true, session_id: before.sessionId, message: 'ok' };
      },
      sync_data: () => ({ pushed: 1, pulled: 1, tasks_pulled: 0, last_sync: START.toISOString() }),
      get_tasks: () => [ESSAY],
      clear_auto_pause: () => Promise.reject('No active focus session'),
      pause_session: () => ({ ...after, isPaused: true, pausedAt: START.toISOString() }),
      resume_session: () => ({ ...after, isPaused: false }),
      end_session: () => ({ ...after, endedAt: START.toISOString() }),
      ...more,
    },
  });
  mirror = createRemoteSessionStore();
  timer = createTimerStore({ remoteSession: mirror, broadcast: async () => {} });
  tasks = createTaskStore({ broadcast: async () => {} });
  toasts = createNotifications();
  frame = testFrameState();
  handlers = createRemoteSessionHandlers({ frame, timer, tasks, remoteSession: mirror, toast: toasts });
  await timer.loadCurrentSession(true);
  expect(get(timer).isRemote).toBe(true);
  bridge.calls.length = 0;
}

/** The commands sent, with the ones a check names kept in the order they went. */
const sentOf = (names: string[]): string[] =>
  bridge.calls.map((c) => c.cmd).filter((cmd) => names.includes(cmd));

const toastTexts = (): string[] => get(toasts.list).map((t) => t.message);

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  warnings = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    warnings.push(args.map(String).join(' '));
  });
});

afterEach(() => {
  timer?.destroy();
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const FLOW = [
  'takeover_session',
  'sync_data',
  'get_tasks',
  'get_current_session',
  'clear_auto_pause',
  'resume_session',
  'pause_session',
  'end_session',
];

describe('remote view actions', () => {
  it('Pause on a running session takes it over, then pauses it here', async () => {
    await mirrored(remote(), local());
    await handlers.handleRemotePauseResume();
    expect(sentOf(FLOW)).toEqual([
      'takeover_session',
      'sync_data',
      'get_tasks',
      'get_current_session',
      'clear_auto_pause',
      'pause_session',
      'get_current_session',
    ]);
    expect(get(timer).isRemote).toBe(false);
    expect(get(frame.selectedTask)?.id).toBe('essay');
    expect(get(frame.catchingUpOverlayVisible)).toBe(false);
  });

  it('Resume on a paused session takes it over and resumes it here', async () => {
    const pausedAt = new Date(START.getTime() - 60_000).toISOString();
    await mirrored(
      remote({ isPaused: true, pauseIntervals: [{ start: pausedAt, end: null }] }),
      local({ isPaused: true, pausedAt }),
    );
    expect(get(timer).remoteIsPaused).toBe(true);
    await handlers.handleRemotePauseResume();
    expect(sentOf(FLOW)).toEqual([
      'takeover_session',
      'sync_data',
      'get_tasks',
      'get_current_session',
      'clear_auto_pause',
      'resume_session',
      'get_current_session',
    ]);
  });

  it('Done takes the session over and ends it through the timer store', async () => {
    await mirrored(remote(), local());
    await handlers.handleRemoteEnd();
    expect(sentOf(FLOW)).toEqual([
      'takeover_session',
      'sync_data',
      'get_tasks',
      'get_current_session',
      'clear_auto_pause',
      'end_session',
    ]);
    expect(get(timer).session).toBeNull();
  });

  it('shows the overlay while an action runs and ignores clicks meanwhile', async () => {
    let release!: () => void;
    await mirrored(remote(), local(), {
      sync_data: () =>
        new Promise((resolve) => {
          release = () => resolve({ pushed: 0, pulled: 0, tasks_pulled: 0, last_sync: '' });
        }),
    });
    const first = handlers.handleRemotePauseResume();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(frame.catchingUpOverlayVisible)).toBe(true);
    expect(get(handlers.claimInProgress)).toBe(true);
    await handlers.handleRemoteEnd();
    await handlers.handleRemotePauseResume();
    expect(sentOf(['takeover_session'])).toHaveLength(1);
    release();
    await first;
    expect(get(frame.catchingUpOverlayVisible)).toBe(false);
    expect(get(handlers.claimInProgress)).toBe(false);
    expect(get(handlers.busy)).toBe(false);
    expect(sentOf(['end_session'])).toEqual([]);
  });

  it('a failed pause after the claim is a warning; the session stays here', async () => {
    await mirrored(remote(), local(), { pause_session: () => Promise.reject('No active focus session') });
    await handlers.handleRemotePauseResume();
    expect(warnings).toContain('[Remote] Pause failed: No active focus session');
    expect(get(timer).session?.id).toBe('s-1');
    expect(toastTexts()).toEqual([]);
  });
});

describe('claim', () => {
  it.each([
    ['success false', { success: false, session_id: 's-1', message: 'no' }],
    ['no session id', { success: true, session_id: null, message: 'ok' }],
    ['an empty session id', { success: true, session_id: '', message: 'ok' }],
  ])('a declined takeover (%s) empties the mirror, answers false, no toast', async (_name, reply) => {
    await mirrored(remote(), local(), { takeover_session: () => reply });
    expect(await handlers.claim(true)).toBe(false);
    expect(get(mirror)).toBeNull();
    expect(sentOf(FLOW)).toEqual(['takeover_session']);
    expect(toastTexts()).toEqual([]);
    // Nor a follow-up from the remote view's action.
    await handlers.handleRemotePauseResume();
    expect(sentOf(['pause_session'])).toEqual([]);
  });

  it.each([
    ['the sync', { sync_data: () => Promise.reject('Sync already in progress') }],
    ['the takeover', { takeover_session: () => Promise.reject('Takeover failed: 500 - x') }],
  ])('a failure of %s shows the toast for 4 s and answers false', async (_name, more) => {
    await mirrored(remote(), local(), more);
    expect(await handlers.claim(false)).toBe(false);
    expect(toastTexts()).toEqual(["Couldn't sync that change. Try again?"]);
    expect(get(handlers.claimInProgress)).toBe(false);
    await vi.advanceTimersByTimeAsync(4000);
    expect(toastTexts()).toEqual([]);
  });

  it('a failed resume is a warning and the claim still succeeds', async () => {
    const pausedAt = new Date(START.getTime() - 60_000).toISOString();
    await mirrored(remote({ isPaused: true }), local({ isPaused: true, pausedAt }), {
      resume_session: () => Promise.reject('No active focus session'),
    });
    expect(await handlers.claim(true)).toBe(true);
    expect(warnings).toContain('[Remote] Resume on claim failed: No active focus session');
  });

  it('a running session is not resumed again, and a task not in the list is not selected', async () => {
    await mirrored(remote({ taskId: 'gone' }), local({ taskId: 'gone' }));
    expect(await handlers.claim(true)).toBe(true);
    expect(sentOf(['resume_session'])).toEqual([]);
    expect(get(frame.selectedTask)).toBeNull();
  });

  it('clears the transferred-away flag and keeps the own-takeover window 5 s from the latest claim', async () => {
    await mirrored(remote(), local());
    frame.sessionTransferredAway.set(true);
    await handlers.claim(false);
    expect(get(frame.sessionTransferredAway)).toBe(false);
    expect(get(frame.recentOwnTakeover)).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    await handlers.claim(false);
    await vi.advanceTimersByTimeAsync(OWN_TAKEOVER_MS - 1);
    expect(get(frame.recentOwnTakeover)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(frame.recentOwnTakeover)).toBe(false);
  });
});

describe('"session-transferred" after a claim, in the root layout', () => {
  async function rootWithHandlers() {
    bridge = installFakeBridge({
      handlers: {
        get_user_auth_status: () => ({ is_signed_in: true }),
        get_encryption_status: () => ({ is_configured: true }),
        get_settings: () => ({ ...DEFAULT_SETTINGS }),
        get_auto_ended_note: () => null,
        clear_local_active_session: () => null,
        takeover_session: () => ({ success: false, session_id: null, message: 'declined' }),
        'plugin:notification|is_permission_granted': () => true,
      },
    });
    const ports = withFeatureHandlers(fakePorts(bridge));
    const notes = createNotifications();
    let controls: RemoteSessionControls | null = null;
    const controlsOver = (rootFrame: FrameState): RemoteSessionControls => {
      controls = createRemoteSessionHandlers({
        frame: rootFrame,
        timer: createTimerStore({ broadcast: async () => {} }),
        tasks: ports.taskStore,
        remoteSession: createRemoteSessionStore(),
        toast: notes,
      });
      return controls;
    };
    ports.hostedHandlers = [controlsOver];
    const root = createRoot({
      ports,
      label: 'main',
      settings: createSettingsStore({ notifications: notes }),
      notifications: notes,
      dayNight: createDayNight(),
      updater: { start: () => {} },
      listen,
      attachConsole: () => Promise.resolve(),
      permission: { isPermissionGranted, requestPermission },
      navigate: () => {},
      reload: () => {},
    });
    root.start();
    await vi.advanceTimersByTimeAsync(0);
    return { root, claim: () => (controls as unknown as RemoteSessionControls).claim(false) };
  }

  it.each([
    [3000, { transferred_to: 'Desk' }, false, ''],
    [6000, { transferred_to: 'Desk' }, true, 'Desk'],
    [6000, { transferred_to: null }, true, 'another device'],
  ])('%i ms after the claim, %j shows a banner: %s', async (after, payload, shown, device) => {
    const { root, claim } = await rootWithHandlers();
    await claim();
    await vi.advanceTimersByTimeAsync(after);
    bridge.emitEvent('session-transferred', payload);
    await vi.advanceTimersByTimeAsync(0);
    expect(get(root.state.transferBannerVisible)).toBe(shown);
    expect(bridge.callsOf('clear_local_active_session').length).toBe(shown ? 1 : 0);
    expect(get(root.state.sessionTransferredAway)).toBe(shown);
    if (!shown) return;
    expect(get(root.state.transferredToDevice)).toBe(device);
    expect(bridge.calls.map((c) => c.cmd)).toContain('timer.clearLocalSession');
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(root.state.transferBannerVisible)).toBe(false);
    root.destroy();
  });
});

describe('starting focus on the task the mirror shows, in the wired frame', () => {
  // The wiring pulls in every feature; loading it once, outside the tests' time, keeps them quick.
  let wired: {
    framePorts: typeof import('$lib/app/wiring').framePorts;
    focusFlowOver: typeof import('$lib/features/focus/port').focusFlowOver;
    timerStore: typeof import('$lib/features/focus/store').timerStore;
  };
  beforeAll(async () => {
    const [{ framePorts }, { focusFlowOver }, { timerStore }] = await Promise.all([
      import('$lib/app/wiring'),
      import('$lib/features/focus/port'),
      import('$lib/features/focus/store'),
    ]);
    wired = { framePorts, focusFlowOver, timerStore };
  }, 60_000);

  it('claims that session with resume instead of starting one', async () => {
    const { framePorts, focusFlowOver, timerStore } = wired;
    const pausedAt = new Date(START.getTime() - 60_000).toISOString();
    await mirrored(
      remote({ isPaused: true, pauseIntervals: [{ start: pausedAt, end: null }] }),
      local({ isPaused: true, pausedAt }),
      { start_focus_session: () => local() },
    );
    const wiredFrame = testFrameState();
    remoteSessionHandlers(wiredFrame);
    const flow = focusFlowOver(wiredFrame);
    await timerStore.loadCurrentSession(true);
    expect(get(timerStore).isRemote).toBe(true);
    bridge.calls.length = 0;

    await flow.startFocusOnTask(ESSAY);
    expect(sentOf([...FLOW, 'start_focus_session'])).toEqual([
      'takeover_session',
      'sync_data',
      'get_tasks',
      'get_current_session',
      'clear_auto_pause',
      'resume_session',
      'get_current_session',
    ]);
    expect(get(wiredFrame.selectedTask)?.id).toBe('essay');
    flow.destroy();
    timerStore.destroy();
  });

  it('drops a start on another task asked for while the claim runs', async () => {
    const { framePorts, focusFlowOver, timerStore } = wired;
    let release: (value: unknown) => void = () => {};
    await mirrored(remote(), local(), {
      start_focus_session: () => local(),
      takeover_session: () => new Promise((r) => (release = r)),
    });
    const wiredFrame = testFrameState();
    remoteSessionHandlers(wiredFrame);
    const flow = focusFlowOver(wiredFrame);
    await timerStore.loadCurrentSession(true);
    expect(get(timerStore).isRemote).toBe(true);

    const claim = flow.startFocusOnTask(ESSAY);
    await vi.advanceTimersByTimeAsync(0);
    await flow.startFocusOnTask({ ...ESSAY, id: 'other', title: 'Other' });
    expect(bridge.callsOf('start_focus_session')).toEqual([]);
    release({ success: false, session_id: null });
    await claim;
    flow.destroy();
    timerStore.destroy();
  });
});
