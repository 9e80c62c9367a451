import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { isPermissionGranted, requestPermission } from './notification';

function stubPagePermission(permission: NotificationPermission, answer = permission): void {
  vi.stubGlobal('Notification', { permission, requestPermission: async () => answer });
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeBridge.uninstall();
});

describe('notification permission', () => {
  it.each([
    ['granted', true],
    ['denied', false],
  ] as const)('a settled permission %s answers %s without asking', async (permission, granted) => {
    const bridge = installFakeBridge();
    stubPagePermission(permission);
    await expect(isPermissionGranted()).resolves.toBe(granted);
    expect(bridge.calls).toEqual([]);
  });

  it('asks the notification plugin while the page permission is still default', async () => {
    const bridge = installFakeBridge({
      handlers: { 'plugin:notification|is_permission_granted': () => true },
    });
    stubPagePermission('default');
    await expect(isPermissionGranted()).resolves.toBe(true);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['plugin:notification|is_permission_granted']);
  });

  it('requests through the page', async () => {
    stubPagePermission('default', 'granted');
    await expect(requestPermission()).resolves.toBe('granted');
  });
});
