import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import { createRemoteSessionStore } from './remote-session';

const REMOTE = { sessionId: 's-1', deviceName: 'Laptop', taskId: 't-1', isStale: false };
let backend: FakeBackend;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  backend = fakeBackend({ get_remote_active_session: () => REMOTE, clear_remote_session: () => null });
});
afterEach(() => vi.restoreAllMocks());

describe('remote-session store', () => {
  it('load keeps the answer; a failing load keeps the previous value and logs', async () => {
    const remote = createRemoteSessionStore({ invoke: backend.invoke });
    await remote.load();
    expect(get(remote)).toEqual(REMOTE);
    backend.handle('get_remote_active_session', () => Promise.reject('offline'));
    await remote.load();
    expect(get(remote)).toEqual(REMOTE);
    expect(error).toHaveBeenCalledWith('Failed to load remote session:', 'offline');
  });

  it('dismiss tells the back end and forgets the copy; update and clear set it here only', async () => {
    const remote = createRemoteSessionStore({ invoke: backend.invoke });
    remote.update(REMOTE);
    await remote.dismiss();
    expect(get(remote)).toBeNull();
    remote.update(REMOTE);
    remote.clear();
    expect(get(remote)).toBeNull();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['clear_remote_session']);
  });
});
