import { describe, expect, it, vi } from 'vitest';
import type { SyncListener } from '$lib/features/sync/store';
import { createInsightsKeeper } from './stores';

describe('the insights keeper', () => {
  it('loads once however often the page asks, and again after each sync that pulled records', async () => {
    const load = vi.fn(() => Promise.resolve());
    const listeners: SyncListener[] = [];
    const keep = createInsightsKeeper({
      insights: { load },
      onSync: (listener) => {
        listeners.push(listener);
        return () => {};
      },
    });
    expect(load).not.toHaveBeenCalled();
    keep();
    keep();
    keep();
    expect(load).toHaveBeenCalledTimes(1);
    expect(listeners).toHaveLength(1);
    await listeners[0]({ pushed: 0, pulled: 3, tasks_pulled: 0, last_sync: null } as never);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
