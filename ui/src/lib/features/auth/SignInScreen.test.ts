import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserAuthStatus } from '$lib/features/auth/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createAuthStore, type AuthStore } from '$lib/features/auth/store';
import SignInScreen from './SignInScreen.svelte';

const URL = 'https://accounts.example/o/oauth2/auth?state=abc&code_challenge=xyz';
const signedIn: UserAuthStatus = { is_signed_in: true, user: { id: 'u-1', email: 'a@example.com' } };

let bridge: FakeBridge;
let answer: { resolve: (s: UserAuthStatus) => void; reject: (e: unknown) => void };
let copies: string[];

function pendingSignIn(cmd: string): void {
  bridge.handle(
    cmd,
    () =>
      new Promise((resolve, reject) => {
        answer = { resolve, reject };
      }),
  );
}

function show(encrypted = true) {
  const auth: AuthStore = createAuthStore({
    syncStore: () => ({ startSse: async () => {}, stopSse: async () => {}, sync: async () => null }),
    timerStore: () => ({ reset: () => {} }),
    reload: () => {},
  });
  const checkEncryption = vi.fn(() => Promise.resolve(encrypted));
  const enterAfterSignIn = vi.fn();
  render(SignInScreen, {
    checkEncryption,
    enterAfterSignIn,
    auth,
    writeClipboard: async (text: string) => void copies.push(text),
  });
  return { checkEncryption, enterAfterSignIn };
}

const google = () => screen.getByRole('button', { name: /Google|Signing in/ }) as HTMLButtonElement;
const apple = () => screen.getByRole('button', { name: /Apple/ }) as HTMLButtonElement;
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  copies = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge = installFakeBridge({
    handlers: {
      get_user_auth_status: () => ({ is_signed_in: false, user: null }),
      cancel_sign_in: () => {
        answer?.reject('Sign-in cancelled');
        return null;
      },
    },
  });
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SignInScreen', () => {
  it('shows the product and both providers when idle', () => {
    show();
    expect(screen.getByText('Lumenwick')).toBeTruthy();
    expect(screen.getByText('ADHD-focused productivity, built for your brain.')).toBeTruthy();
    expect(google().textContent).toContain('Continue with Google');
    expect(apple().textContent).toContain('Continue with Apple');
    expect(screen.queryByText('Cancel')).toBeNull();
  });

  it.each([
    { provider: 'Google', cmd: 'start_user_sign_in', busyText: 'Signing in...' },
    { provider: 'Apple', cmd: 'start_apple_sign_in', busyText: 'Waiting for Apple...' },
  ])('disables both buttons while $provider runs, and a cancel returns quietly', async ({ provider, cmd, busyText }) => {
    pendingSignIn(cmd);
    show();
    await fireEvent.click(provider === 'Google' ? google() : apple());
    await vi.advanceTimersByTimeAsync(0);
    const buttons = screen.getAllByRole('button').filter((b) => b.dataset.provider);
    expect(buttons.map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true]);
    expect(screen.getByText(busyText)).toBeTruthy();
    await fireEvent.click(screen.getByText('Cancel'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('cancel_sign_in')).toHaveLength(1);
    expect(google().disabled).toBe(false);
    expect(apple().disabled).toBe(false);
    expect(screen.queryByText('Cancel')).toBeNull();
    expect(alertText()).toBeNull();
  });

  it('offers the sign-in link after 8 s, copies it, and reads "Copied" for 2 s', async () => {
    pendingSignIn('start_user_sign_in');
    show();
    await fireEvent.click(google());
    await vi.advanceTimersByTimeAsync(0);
    bridge.emitEvent('oauth-auth-url', URL);
    await vi.advanceTimersByTimeAsync(7999);
    expect(screen.queryByTestId('auth-link')).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    const box = screen.getByTestId('auth-link');
    expect(box.textContent).toContain("Browser didn't open? Paste this link into your browser.");
    expect(box.textContent).toContain(URL);
    await fireEvent.click(screen.getByText('Copy link'));
    await vi.advanceTimersByTimeAsync(0);
    expect(copies).toEqual([URL]);
    expect(screen.getByText('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1999);
    expect(screen.getByText('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.getByText('Copy link')).toBeTruthy();
    answer.resolve({ is_signed_in: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByTestId('auth-link')).toBeNull();
  });

  it('shows the link at once, with the reason, when the browser did not open', async () => {
    pendingSignIn('start_user_sign_in');
    show();
    await fireEvent.click(google());
    await vi.advanceTimersByTimeAsync(0);
    bridge.emitEvent('oauth-auth-url', URL);
    bridge.emitEvent('oauth-browser-failed', "Couldn't open a web browser. Install one.");
    await vi.advanceTimersByTimeAsync(0);
    const box = screen.getByTestId('auth-link');
    expect(box.textContent).toContain("Couldn't open a web browser. Install one.");
    expect(box.textContent).toContain('Or paste this link into a web browser to sign in.');
    expect(box.textContent).toContain(URL);
    await fireEvent.click(screen.getByText('Copy link'));
    await vi.advanceTimersByTimeAsync(0);
    expect(copies).toEqual([URL]);
    answer.resolve({ is_signed_in: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByTestId('auth-link')).toBeNull();
    // The next sign-in starts without the last one's failure.
    await fireEvent.click(google());
    await vi.advanceTimersByTimeAsync(0);
    bridge.emitEvent('oauth-auth-url', URL);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByTestId('auth-link')).toBeNull();
  });

  it('never shows the link for a sign-in shorter than 8 s, nor on the next one too soon', async () => {
    pendingSignIn('start_user_sign_in');
    show(false);
    await fireEvent.click(google());
    await vi.advanceTimersByTimeAsync(0);
    bridge.emitEvent('oauth-auth-url', URL);
    await vi.advanceTimersByTimeAsync(5000);
    answer.resolve({ is_signed_in: false });
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(google());
    await vi.advanceTimersByTimeAsync(0);
    bridge.emitEvent('oauth-auth-url', URL);
    // The first sign-in's timer would have fired here.
    await vi.advanceTimersByTimeAsync(4000);
    expect(screen.queryByTestId('auth-link')).toBeNull();
    await vi.advanceTimersByTimeAsync(4000);
    expect(screen.queryByTestId('auth-link')).not.toBeNull();
  });

  it.each([
    { name: 'signed in with the key here', answer: signedIn, key: true, enters: true, error: null },
    { name: 'signed in without the key', answer: signedIn, key: false, enters: false, error: null },
    {
      name: 'ended without an error, not signed in',
      answer: { is_signed_in: false },
      key: true,
      enters: false,
      error: 'Sign-in was not completed. Please try again.',
    },
    {
      name: 'the back end failed',
      answer: 'Failed to clear prior account data: disk full',
      key: true,
      enters: false,
      error: 'Failed to clear prior account data: disk full',
    },
  ])('after a sign-in $name', async ({ answer: result, key, enters, error }) => {
    bridge.handle('start_user_sign_in', () =>
      typeof result === 'string' ? Promise.reject(result) : result,
    );
    const { checkEncryption, enterAfterSignIn } = show(key);
    await fireEvent.click(google());
    await vi.advanceTimersByTimeAsync(0);
    expect(checkEncryption).toHaveBeenCalledTimes(typeof result !== 'string' && result.is_signed_in ? 1 : 0);
    expect(enterAfterSignIn).toHaveBeenCalledTimes(enters ? 1 : 0);
    expect(alertText()).toBe(error);
    expect(google().disabled).toBe(false);
  });

  describe('a sign-in as another account', () => {
    const asking = (unsynced: number | null, prior: string | null = 'ann@example.com'): UserAuthStatus => ({
      is_signed_in: false,
      user: null,
      pending_switch: { account_id: 'u-2', email: 'bo@example.com', prior_email: prior, unsynced_changes: unsynced },
    });
    const dialog = () => screen.queryByTestId('account-switch-dialog');

    it.each([
      { name: 'five', unsynced: 5, prior: 'ann@example.com', loss: '5 changes of ann@example.com that are not synchronised yet will be removed from this computer.' },
      { name: 'one', unsynced: 1, prior: 'ann@example.com', loss: '1 change of ann@example.com that is not synchronised yet will be removed from this computer.' },
      { name: 'no prior e-mail', unsynced: 3, prior: null, loss: '3 changes that are not synchronised yet will be removed from this computer.' },
      { name: 'an unread count', unsynced: null, prior: 'ann@example.com', loss: 'Changes of ann@example.com that are not synchronised yet will be removed from this computer.' },
      { name: 'none', unsynced: 0, prior: 'ann@example.com', loss: null },
    ])('asks first, naming the account and the unsent changes: $name', async ({ unsynced, prior, loss }) => {
      bridge.handle('start_user_sign_in', () => asking(unsynced, prior));
      const { checkEncryption } = show();
      await fireEvent.click(google());
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.getByTestId('switch-question').textContent?.trim()).toBe('Sign in as bo@example.com?');
      expect(screen.queryByTestId('switch-loss')?.textContent ?? null).toBe(loss);
      expect(alertText()).toBeNull();
      expect(checkEncryption).not.toHaveBeenCalled();
    });

    it('changes nothing on Cancel, and enters once the user confirms', async () => {
      bridge.handle('start_user_sign_in', () => asking(5));
      bridge.handle('cancel_account_switch', () => null);
      bridge.handle('confirm_account_switch', () => ({ is_signed_in: true, user: { id: 'u-2', email: 'bo@example.com' } }));
      const { checkEncryption, enterAfterSignIn } = show();
      await fireEvent.click(google());
      await vi.advanceTimersByTimeAsync(0);
      await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      await vi.advanceTimersByTimeAsync(0);
      expect(dialog()).toBeNull();
      expect(bridge.callsOf('cancel_account_switch')).toHaveLength(1);
      expect(bridge.callsOf('confirm_account_switch')).toHaveLength(0);
      expect(enterAfterSignIn).not.toHaveBeenCalled();

      await fireEvent.click(google());
      await vi.advanceTimersByTimeAsync(0);
      await fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
      await vi.advanceTimersByTimeAsync(0);
      expect(bridge.callsOf('confirm_account_switch')).toEqual([{ accountId: 'u-2' }]);
      expect(dialog()).toBeNull();
      expect(checkEncryption).toHaveBeenCalledTimes(1);
      expect(enterAfterSignIn).toHaveBeenCalledTimes(1);
    });
  });
});
