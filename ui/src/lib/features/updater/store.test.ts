import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, IpcError } from '$lib/ipc/invoke';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import {
  createUpdater,
  DISMISSAL_KEY,
  formatBytes,
  updateErrorText,
  type UpdaterStore,
} from './store';
import type { UpdateRecord } from './types';
import UpdateBanner from './UpdateBanner.svelte';
import UpdatesRow from './UpdatesRow.svelte';

let backend: FakeBackend;
// A download's progress messages reach the page through the bridge's callbacks, as from the shell.
let bridge: FakeBridge;
let offer: UpdateRecord | null;
const RELEASE: UpdateRecord = { version: '1.2.0', body: 'Fixes', rid: 7 };

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-05T09:00:00Z') });
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  offer = RELEASE;
  backend = fakeBackend({
    'plugin:app|version': () => '0.9.12',
    'plugin:updater|check': () => offer,
    'plugin:process|restart': () => null,
  });
  bridge = installFakeBridge();
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function started(): UpdaterStore {
  const store = createUpdater({ invoke: backend.invoke });
  store.start();
  return store;
}

describe('formatBytes and updateErrorText', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1572864, '1.5 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  const TEXTS = {
    unreached: "Couldn't reach the update server. It will retry on its own.",
    unverified: "The download didn't verify, so it was discarded. Nothing was installed.",
    unwritten: "The update couldn't be written. Try restarting the app and updating again.",
    general: 'The update ran into a problem. It will try again later.',
  };

  // Each failure as the bridge hands it to the page: the back end's text, with its kind if any.
  const sent = (message: string, kind: string, code?: number) => ({ message, kind, code });
  it.each([
    ['no answer', 'unreached', sent('network error: Could not resolve host: updates', 'network')],
    [
      'a package the server does not have',
      'unreached',
      sent('network error: the update server answered 404 for the package', 'not_found', 404),
    ],
    ['a failing server', 'unreached', sent('network error: the update server answered 500', 'server', 500)],
    ['a rate limit', 'unreached', sent('network error: the update server answered 429', 'limit', 429)],
    [
      'a package that does not match its signature',
      'unverified',
      sent('signature verification failed: the package does not match its signature', 'unverified'),
    ],
    [
      'a broken update key',
      'unverified',
      sent('signature verification failed: invalid update public key: not an Ed25519 key', 'unverified'),
    ],
    [
      'a folder the user may not write',
      'unwritten',
      sent('permission denied: cannot replace /opt/lumenwick/app: Permission denied', 'write_denied'),
    ],
    ['a full disk', 'general', 'install failed: cannot write the update to /opt/x: No space left on device'],
    ['an unreadable feed', 'general', 'invalid update feed: not a JSON object'],
    ['a kind of another feature', 'general', sent('Not signed in', 'not_signed_in')],
    // The words alone decide nothing.
    ['only network words', 'general', 'network error: timed out'],
    ['only time-out and permission words', 'general', 'Request timeout: permission'],
    ['only signature words, in a page error', 'general', new Error('bad SIGNATURE')],
    ['only access words', 'general', 'Access is denied'],
    ['no words that name anything', 'general', 'boom'],
  ] as [string, keyof typeof TEXTS, unknown][])('%s gives the %s text', async (_, text, thrown) => {
    bridge.handle('fails', () => {
      throw thrown;
    });
    const failure = await invoke('fails').catch((e: unknown) => e);
    expect(updateErrorText(failure)).toBe(TEXTS[text]);
  });

  it('no failure value at all gives the general text', () => {
    expect(updateErrorText(undefined)).toBe(TEXTS.general);
  });
});

describe('update checks', () => {
  it('reads the version and checks at 10 s, 6 h and 12 h', async () => {
    const store = started();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(store).currentVersion).toBe('0.9.12');
    const checks = () => backend.callsOf('plugin:updater|check').length;
    await vi.advanceTimersByTimeAsync(9_999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(21_600_000 - 10_000);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(checks()).toBe(3);
    store.start();
    expect(backend.callsOf('plugin:app|version')).toHaveLength(1);
  });

  it('an automatic check without an update changes only lastCheckedAt; a failed one nothing', async () => {
    offer = null;
    const store = started();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(get(store)).toMatchObject({ phase: 'idle', lastCheckedAt: Date.now(), manualResult: null });
    const checkedAt = get(store).lastCheckedAt;
    backend.handle('plugin:updater|check', () => Promise.reject('network down'));
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(get(store)).toMatchObject({ phase: 'idle', lastCheckedAt: checkedAt, errorMessage: '' });
  });

  it('a dismissal hides the version for 24 h, but not another version or a manual check', async () => {
    const store = createUpdater({ invoke: backend.invoke });
    await store.checkNow();
    store.dismiss();
    expect(JSON.parse(localStorage.getItem(DISMISSAL_KEY)!)).toEqual({
      version: '1.2.0',
      until: Date.now() + 86_400_000,
    });
    expect(get(store).phase).toBe('idle');

    store.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(get(store).phase).toBe('idle');

    await store.checkNow();
    expect(get(store)).toMatchObject({ phase: 'available', manualResult: 'update' });
    store.dismiss();

    vi.setSystemTime(Date.now() + 86_400_000);
    await vi.advanceTimersByTimeAsync(21_600_000 - 10_000);
    expect(get(store).phase).toBe('available');

    store.dismiss();
    offer = { ...RELEASE, version: '1.3.0' };
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(get(store)).toMatchObject({ phase: 'available', version: '1.3.0' });
  });

  it.each([['{"version":"1.2.0","until":"soon"}'], ['null'], ['not json']])(
    'an unreadable dismissal %s counts as none',
    async (raw) => {
      localStorage.setItem(DISMISSAL_KEY, raw);
      const store = started();
      await vi.advanceTimersByTimeAsync(10_000);
      expect(get(store).phase).toBe('available');
    },
  );

  it('the popup store never writes the dismissal', async () => {
    const store = createUpdater({ invoke: backend.invoke, writesDismissal: false });
    await store.checkNow();
    store.dismiss();
    expect(localStorage.getItem(DISMISSAL_KEY)).toBeNull();
  });

  it('a manual check during a running one is lost; a failed one shows the error', async () => {
    let answer!: (value: UpdateRecord | null) => void;
    backend.handle('plugin:updater|check', () => new Promise((resolve) => (answer = resolve)));
    const store = createUpdater({ invoke: backend.invoke });
    const first = store.checkNow();
    expect(get(store).phase).toBe('checking');
    await store.checkNow();
    answer(null);
    await first;
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(get(store).manualResult).toBe('up-to-date');

    backend.handle('plugin:updater|check', () =>
      Promise.reject(new IpcError('network error: Could not resolve host: updates', 'network')),
    );
    await store.checkNow();
    expect(get(store)).toMatchObject({
      phase: 'error',
      manualResult: 'error',
      errorMessage: "Couldn't reach the update server. It will retry on its own.",
    });
  });
});

describe('install, restart and dismiss', () => {
  async function installing(onInstall: (args: Record<string, unknown>) => unknown) {
    backend.handle('plugin:updater|download_and_install', (args) => onInstall(args));
    const store = createUpdater({ invoke: backend.invoke });
    await store.checkNow();
    return store;
  }

  const channelOf = (args: Record<string, unknown>) =>
    Number(String(args.onEvent).replace('__CHANNEL__:', ''));

  it('follows the progress messages to "ready", where checks and dismiss change nothing', async () => {
    let finish!: () => void;
    let channel = 0;
    const store = await installing((args) => {
      channel = channelOf(args);
      expect(args.rid).toBe(7);
      return new Promise((resolve) => (finish = () => resolve(null)));
    });
    const run = store.install();
    expect(get(store).phase).toBe('downloading');
    bridge.deliver(channel, { event: 'Started', data: { contentLength: 2048 } });
    bridge.deliver(channel, { event: 'Progress', data: { chunkLength: 1024 } });
    expect(get(store)).toMatchObject({ downloadedBytes: 1024, totalBytes: 2048, progress: 50 });
    bridge.deliver(channel, { event: 'Progress', data: { chunkLength: 4096 } });
    expect(get(store).progress).toBe(100);
    finish();
    await run;
    expect(get(store).phase).toBe('ready');

    await store.checkNow();
    store.dismiss();
    expect(get(store).phase).toBe('ready');
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);

    await store.restart();
    expect(backend.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('a failed install returns to "available" with the user text', async () => {
    const store = await installing(() =>
      Promise.reject(
        new IpcError('signature verification failed: the package does not match its signature', 'unverified'),
      ),
    );
    await store.install();
    expect(get(store)).toMatchObject({
      phase: 'available',
      errorMessage: "The download didn't verify, so it was discarded. Nothing was installed.",
    });
  });

  it('restart runs only in "ready" and keeps it on failure', async () => {
    const store = await installing(() => null);
    await store.restart();
    expect(backend.callsOf('plugin:process|restart')).toHaveLength(0);
    await store.install();
    backend.handle('plugin:process|restart', () =>
      Promise.reject('cannot restart: /opt/lumenwick/lumenwick-desktop is not executable'),
    );
    await store.restart();
    expect(get(store).phase).toBe('ready');
    expect(get(store).errorMessage).toBe('The update ran into a problem. It will try again later.');
  });
});

describe('UpdateBanner and UpdatesRow', () => {
  it('shows the download counter, then the "ready" text after the session flag', async () => {
    let channel = 0;
    let finish!: () => void;
    backend.handle('plugin:updater|download_and_install', (args) => {
      channel = Number(String(args.onEvent).split(':')[1]);
      return new Promise((resolve) => (finish = () => resolve(null)));
    });
    const store = createUpdater({ invoke: backend.invoke });
    const active = writable(true);
    await store.checkNow();
    render(UpdateBanner, { store, isSessionActive: active });
    expect(screen.getByRole('status').textContent).toContain('Lumenwick v1.2.0 available');

    await fireEvent.click(screen.getByRole('button', { name: "What's new?" }));
    expect(screen.getByText('Fixes')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Hide' }));

    await fireEvent.click(screen.getByRole('button', { name: 'Install update' }));
    bridge.deliver(channel, { event: 'Started', data: {} });
    await tick();
    expect(screen.getByText('Downloading...')).toBeTruthy();
    expect(screen.getByTestId('update-progress').style.width).toBe('0%');
    bridge.deliver(channel, { event: 'Finished' });
    await tick();
    expect(screen.getByTestId('update-progress').style.width).toBe('100%');
    finish();
    await vi.advanceTimersByTimeAsync(0);

    expect(screen.getByRole('status').textContent).toContain('v1.2.0 is installed');
    expect(screen.getByText(/Your focus session is saved/)).toBeTruthy();
    active.set(false);
    await tick();
    expect(screen.getByText('Restart whenever suits you to finish the update.')).toBeTruthy();
  });

  it('"Remind me later" hides the banner; the row reports a manual check', async () => {
    const store = createUpdater({ invoke: backend.invoke });
    render(UpdateBanner, { store, isSessionActive: writable(false) });
    render(UpdatesRow, { store });
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('Checks run on their own every few hours.')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('v1.2.0 is ready to install from the banner above.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Remind me later' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
