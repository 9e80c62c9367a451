import { afterEach, describe, expect, it } from 'vitest';
import MainRoot from '$lib/app/MainRoot.svelte';
import QuickAccessRoot from '$lib/app/QuickAccessRoot.svelte';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import * as layout from './+layout';

afterEach(() => FakeBridge.uninstall());

describe('root layout options', () => {
  it('renders only in the client', () => {
    expect(layout.ssr).toBe(false);
    expect(layout.prerender).toBe(false);
  });

  it.each([
    ['main', MainRoot],
    ['quick-access', QuickAccessRoot],
  ])('the %s window gets its own root', async (label, root) => {
    installFakeBridge({ label });
    expect((await layout.load()).Root).toBe(root);
  });
});
