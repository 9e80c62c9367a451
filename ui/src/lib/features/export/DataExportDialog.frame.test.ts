import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { plugIn } from '$lib/frame/ports';
import { createRoot, type RootController } from '$lib/frame/root';
import { fakePorts } from '$lib/app/testing/fake-ports';
import RootHost from '$lib/frame/testing/RootHost.svelte';
import { createDayNight, type DayNightStore } from '$lib/frame/theme/day-night';
import { createNotifications } from '$lib/frame/toasts/store';
import { createUpdater } from '$lib/frame/updater/store';
import { listen } from '$lib/ipc/events';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { exportPort } from './port';

let root: RootController;
let dayNight: DayNightStore;

function show() {
  const bridge = installFakeBridge({
    handlers: {
      get_user_auth_status: () => ({ is_signed_in: true }),
      get_encryption_status: () => ({ is_configured: true }),
      get_settings: () => ({ ...DEFAULT_SETTINGS }),
      get_auto_ended_note: () => null,
      'plugin:notification|is_permission_granted': () => true,
      'plugin:updater|check': () => null,
    },
  });
  const ports = plugIn(fakePorts(bridge), exportPort);
  const notifications = createNotifications();
  const settings = createSettingsStore({ notifications });
  const updater = createUpdater({ storage: null });
  dayNight = createDayNight();
  root = createRoot({
    ports,
    label: 'main',
    settings,
    notifications,
    dayNight,
    updater,
    listen,
    attachConsole: () => Promise.resolve(),
    permission: {
      isPermissionGranted: () => Promise.resolve(true),
      requestPermission: () => Promise.resolve('granted'),
    },
    navigate: vi.fn(),
    reload: () => {},
  });
  root.start();
  render(RootHost, {
    root,
    ports,
    settings,
    updater,
    onboardingOpen: readable(false),
    path: '/settings',
    navigate: vi.fn(),
    random: () => 0,
    locale: 'en-US',
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 5, 9, 0) });
  localStorage.clear();
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});

afterEach(() => {
  root?.destroy();
  dayNight?.destroy();
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the export dialog in the main frame', () => {
  it('opens by the context and clears the frame flag on close', async () => {
    show();
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('page content')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Export Data' })).toBeNull();
    root.context.setShowDataExportDialog(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('dialog', { name: 'Export Data' })).toBeTruthy();
    await fireEvent.click(screen.getByLabelText('Close'));
    expect(get(root.state.dialogs.dataExport)).toBe(false);
    expect(screen.queryByRole('dialog', { name: 'Export Data' })).toBeNull();
  });
});
