import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import NotificationDiagnostics from './NotificationDiagnostics.svelte';
import type { NotificationDiagnostics as Diagnosis } from './types';

let bridge: FakeBridge;
let toasts: NotificationStore;

const record = (extra: Partial<Diagnosis>): Diagnosis => ({
  platform: 'linux',
  delivery_method: 'notify-send',
  test_result: true,
  error_message: null,
  ...extra,
});

async function press(): Promise<void> {
  await fireEvent.click(screen.getByText('Test'));
  await vi.waitFor(() => expect(bridge.callsOf('diagnose_notifications').length).toBeGreaterThan(0));
  await vi.waitFor(() => expect(get(toasts.list).length).toBeGreaterThan(0));
}

const details = () =>
  [...(screen.queryByTestId('diagnosis-details')?.querySelectorAll('p') ?? [])].map((p) => ({
    text: p.textContent,
    warn: p.classList.contains('text-peach-ink'),
  }));

beforeEach(() => {
  toasts = createNotifications();
  bridge = installFakeBridge();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  FakeBridge.uninstall();
});

describe('notification diagnostics', () => {
  it('starts as not asked, without details', () => {
    render(NotificationDiagnostics, { notifications: toasts });
    expect(screen.getByText('Permission not yet requested')).toBeTruthy();
    expect(screen.getByTestId('permission-dot').className).toContain('bg-yellow-400');
    expect(screen.queryByTestId('diagnosis-details')).toBeNull();
  });

  it.each([
    [true, 'System notifications enabled', 'bg-emerald-400'],
    // Not given yet: asked only on a press.
    [false, 'Permission not yet requested', 'bg-yellow-400'],
  ])('a permission granted before (%s) shows without a press as "%s"', async (granted, label, dot) => {
    vi.stubGlobal('Notification', { permission: 'default', requestPermission: vi.fn() });
    bridge.handle('plugin:notification|is_permission_granted', () => granted);
    render(NotificationDiagnostics, { notifications: toasts });
    await vi.waitFor(() => expect(bridge.callsOf('plugin:notification|is_permission_granted').length).toBeGreaterThan(0));
    await vi.waitFor(() => expect(screen.getByText(label)).toBeTruthy());
    expect(screen.getByTestId('permission-dot').className).toContain(dot);
    expect(bridge.callsOf('diagnose_notifications')).toEqual([]);
  });

  it.each([
    {
      name: 'blocked, notify-send missing',
      granted: false,
      request: 'denied',
      diagnosis: record({
        test_result: false,
        error_message: 'notify-send not found - install libnotify-bin',
      }),
      label: 'System notifications blocked',
      dot: 'bg-red-400',
      lines: [
        { text: 'Platform: linux (notify-send)', warn: false },
        { text: 'notify-send not found - install libnotify-bin', warn: true },
      ],
      toast: "Couldn't send a test notification: notify-send not found - install libnotify-bin",
    },
    {
      name: 'granted, banners off',
      granted: true,
      request: null,
      diagnosis: record({
        notify_send_path: '/usr/bin/notify-send',
        gnome_banners_enabled: false,
        error_message:
          'GNOME banners disabled - run: gsettings set org.gnome.desktop.notifications show-banners true',
      }),
      label: 'System notifications enabled',
      dot: 'bg-emerald-400',
      lines: [
        { text: 'Platform: linux (notify-send)', warn: false },
        { text: 'notify-send: /usr/bin/notify-send', warn: false },
        { text: 'GNOME banners: DISABLED', warn: false },
        {
          text: 'Banners disabled. Run: gsettings set org.gnome.desktop.notifications show-banners true',
          warn: true,
        },
      ],
      toast: 'Notification sent! Check your desktop.',
    },
    {
      name: 'granted already, test fails',
      granted: true,
      request: null,
      diagnosis: record({
        test_result: false,
        notify_send_path: '/usr/bin/notify-send',
        gnome_banners_enabled: true,
        error_message: "No notification service showed it. Start your desktop's notification service, then test again.",
      }),
      // The permission is given; only the delivery failed.
      label: 'System notifications enabled',
      dot: 'bg-emerald-400',
      lines: [
        { text: 'Platform: linux (notify-send)', warn: false },
        { text: 'notify-send: /usr/bin/notify-send', warn: false },
        { text: 'GNOME banners: enabled', warn: false },
        { text: "No notification service showed it. Start your desktop's notification service, then test again.", warn: true },
      ],
      toast: "Couldn't send a test notification: No notification service showed it. Start your desktop's notification service, then test again.",
    },
    {
      name: 'request granted, test fails without a text',
      granted: false,
      request: 'granted',
      diagnosis: record({ test_result: false, error_message: null, notify_send_path: '' }),
      label: 'System notifications enabled',
      dot: 'bg-emerald-400',
      lines: [{ text: 'Platform: linux (notify-send)', warn: false }],
      toast: "Couldn't send a test notification: Notification failed - unknown error",
    },
    {
      name: 'request dismissed, test works',
      granted: false,
      request: 'default',
      diagnosis: record({}),
      label: 'System notifications enabled',
      dot: 'bg-emerald-400',
      lines: [{ text: 'Platform: linux (notify-send)', warn: false }],
      toast: 'Notification sent! Check your desktop.',
    },
  ])('$name', async ({ granted, request, diagnosis, label, dot, lines, toast }) => {
    const requestPermission = vi.fn(async () => request);
    vi.stubGlobal('Notification', { permission: 'default', requestPermission });
    bridge.handle('plugin:notification|is_permission_granted', () => granted);
    bridge.handle('diagnose_notifications', () => diagnosis);
    render(NotificationDiagnostics, { notifications: toasts });
    await press();
    expect(requestPermission).toHaveBeenCalledTimes(granted ? 0 : 1);
    expect(screen.getByText(label)).toBeTruthy();
    expect(screen.getByTestId('permission-dot').className).toContain(dot);
    expect(details()).toEqual(lines);
    expect(get(toasts.list).map((t) => t.message)).toEqual([toast]);
  });

  it('a rejecting command logs and raises the plain error toast, keeping the permission', async () => {
    vi.stubGlobal('Notification', {
      permission: 'default',
      requestPermission: async () => 'denied',
    });
    bridge.handle('plugin:notification|is_permission_granted', () => false);
    bridge.handle('diagnose_notifications', () => Promise.reject('bridge gone'));
    render(NotificationDiagnostics, { notifications: toasts });
    await press();
    expect(console.error).toHaveBeenCalledWith('[Notifications] Test failed:', 'bridge gone');
    expect(get(toasts.list).map((t) => t.message)).toEqual([
      "Couldn't send a test notification. Try again?",
    ]);
    expect(screen.getByText('System notifications blocked')).toBeTruthy();
    expect(screen.queryByTestId('diagnosis-details')).toBeNull();
  });

  it('the button stays enabled and a second press replaces the record', async () => {
    bridge.handle('plugin:notification|is_permission_granted', () => true);
    bridge.handle('diagnose_notifications', () => record({ notify_send_path: '/a' }));
    render(NotificationDiagnostics, { notifications: toasts });
    await press();
    bridge.handle('diagnose_notifications', () => record({ notify_send_path: '/b' }));
    expect((screen.getByText('Test') as HTMLButtonElement).disabled).toBe(false);
    await fireEvent.click(screen.getByText('Test'));
    await vi.waitFor(() => expect(screen.getByText('notify-send: /b')).toBeTruthy());
    expect(screen.queryByText('notify-send: /a')).toBeNull();
  });
});
