import { afterEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { diagnoseNotifications, getSettings, updateSettings } from './commands';
import type { Settings } from './types';

afterEach(() => FakeBridge.uninstall());

describe('settings command wrappers', () => {
  it('send exactly their argument keys', async () => {
    const bridge = installFakeBridge({
      handlers: {
        get_settings: () => ({ theme: 'auto' }),
        update_settings: (args) => args.settings,
        diagnose_notifications: () => ({ platform: 'linux' }),
      },
    });
    const settings = { theme: 'dark' } as Settings;
    await getSettings();
    await updateSettings(settings);
    await diagnoseNotifications();
    expect(bridge.calls).toEqual([
      { cmd: 'get_settings', args: {} },
      { cmd: 'update_settings', args: { settings: { theme: 'dark' } } },
      { cmd: 'diagnose_notifications', args: {} },
    ]);
  });
});
