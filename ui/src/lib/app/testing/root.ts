// The set-up of the frame's tests: a signed-in, configured main window over a fake bridge, with
// fake feature ports (and whatever real features a test plugs in), optionally shown by the root
// view with a page below it. `endRoots` in `afterEach` takes down what they built;
// `useQuietTestRoots` sets up both ends for a file whose tests do not read the console.
import { render } from '@testing-library/svelte';
import type { ComponentProps } from 'svelte';
import { afterEach, beforeEach, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS, type SettingsStore } from '$lib/features/settings/store';
import type { Settings } from '$lib/ipc/records';
import { createRoot, type RootController, type RootDeps } from '$lib/frame/root';
import RootHost from '$lib/frame/testing/RootHost.svelte';
import { createDayNight, type DayNightStore } from '$lib/frame/theme/day-night';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { createUpdater, type UpdaterStore } from '$lib/features/updater/store';
import { listen } from '$lib/ipc/events';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { fakePorts, withFeatureHandlers, type FakePorts } from './fake-ports';

export interface TestRootOptions {
  /** The window's label; "main" unless told. */
  label?: string;
  /** What `get_settings` answers beside the defaults. */
  settings?: Partial<Settings>;
  /** Commands answered beside (or in place of) the signed-in, configured start. */
  handlers?: Record<string, CommandHandler>;
  /** Changes the fake ports before the root takes them: real features plugged in, components. */
  adapt?: (ports: FakePorts) => FakePorts;
  updater?: RootDeps['updater'];
  permission?: RootDeps['permission'];
  reload?: () => void;
}

export interface TestRoot {
  bridge: FakeBridge;
  ports: FakePorts;
  root: RootController;
  settings: SettingsStore;
  notifications: NotificationStore;
  dayNight: DayNightStore;
  navigate: ReturnType<typeof vi.fn>;
}

function showRootView(props: ComponentProps<typeof RootHost>) {
  return render(RootHost, props);
}

export interface ShownRoot extends TestRoot {
  updater: UpdaterStore;
  view: ReturnType<typeof showRootView>;
}

const built: TestRoot[] = [];

/** The root over a fake bridge, not started yet. */
export function createTestRoot(options: TestRootOptions = {}): TestRoot {
  const label = options.label ?? 'main';
  const bridge = installFakeBridge({
    label,
    handlers: {
      get_user_auth_status: () => ({ is_signed_in: true }),
      get_encryption_status: () => ({ is_configured: true }),
      get_settings: () => ({ ...DEFAULT_SETTINGS, ...options.settings }),
      get_auto_ended_note: () => null,
      'plugin:notification|is_permission_granted': () => true,
      'plugin:updater|check': () => null,
      ...options.handlers,
    },
  });
  const ports = withFeatureHandlers((options.adapt ?? ((p) => p))(fakePorts(bridge)));
  const notifications = createNotifications();
  const settings = createSettingsStore({ notifications });
  const dayNight = createDayNight();
  const navigate = vi.fn();
  const root = createRoot({
    ports,
    label,
    settings,
    notifications,
    dayNight,
    updater: options.updater ?? createUpdater(),
    listen,
    attachConsole: () => Promise.resolve(),
    permission: options.permission ?? {
      isPermissionGranted: () => Promise.resolve(true),
      requestPermission: () => Promise.resolve('granted'),
    },
    navigate,
    reload: options.reload ?? (() => {}),
  });
  const made = { bridge, ports, root, settings, notifications, dayNight, navigate };
  built.push(made);
  return made;
}

/** The root started and shown by the root view at `path`, with "page content" below it. */
export function showTestRoot(options: Omit<TestRootOptions, 'updater'> & { path?: string } = {}): ShownRoot {
  const updater = createUpdater();
  const made = createTestRoot({ ...options, updater });
  made.root.start();
  const view = showRootView({
    root: made.root,
    ports: made.ports,
    settings: made.settings,
    path: options.path ?? '/today',
    navigate: made.navigate,
    random: () => 0,
    locale: 'en-US',
  });
  return { ...made, updater, view };
}

/** Ends every root built since the last call, their day-night clocks and the fake bridge. */
export function endRoots(): void {
  for (const made of built.splice(0)) {
    made.root.destroy();
    made.dayNight.destroy();
  }
  FakeBridge.uninstall();
}

/**
 * For each test of the file: fake timers from 5 March 2026, 09:00, empty local storage and a
 * silent console before it; the roots ended and the mocks undone after it.
 */
export function useQuietTestRoots(): void {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date(2026, 2, 5, 9, 0) });
    localStorage.clear();
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => {
    endRoots();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
