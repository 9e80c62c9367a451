import { afterEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { exportSaveFile } from './commands';

afterEach(() => FakeBridge.uninstall());

describe('export command wrappers', () => {
  it('send exactly their argument keys', async () => {
    const bridge = installFakeBridge({ handlers: { export_save_file: () => true } });
    await expect(exportSaveFile('lumenwick-full-2026-03-01.json', '{}')).resolves.toBe(true);
    expect(bridge.calls).toEqual([
      { cmd: 'export_save_file', args: { suggestedName: 'lumenwick-full-2026-03-01.json', content: '{}' } },
    ]);
  });
});
