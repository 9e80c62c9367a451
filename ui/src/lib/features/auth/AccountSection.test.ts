import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserInfo } from '$lib/features/auth/commands';
import { IpcError } from '$lib/ipc/invoke';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createAuthStore } from '$lib/features/auth/store';
import AccountSection from './AccountSection.svelte';

let bridge: FakeBridge;

async function show(user: UserInfo | null) {
  bridge.handle('get_user_auth_status', () => ({ is_signed_in: user !== null, user }));
  const auth = createAuthStore({
    syncStore: () => ({ startSse: async () => {}, stopSse: async () => {}, sync: async () => null }),
    timerStore: () => ({ reset: () => {} }),
    reload: () => {},
  });
  const onEncryptionCheckNeeded = vi.fn();
  render(AccountSection, { auth, onEncryptionCheckNeeded });
  await vi.advanceTimersByTimeAsync(0);
  return { onEncryptionCheckNeeded };
}

const apple: UserInfo = { id: 'u-1', email: 'a@example.com', display_name: 'Ada', auth_provider: 'apple' };
const google: UserInfo = { id: 'u-1', email: 'a@example.com', display_name: null, auth_provider: 'google' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge = installFakeBridge({ handlers: {} });
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('AccountSection', () => {
  it.each([
    { name: 'a display name over the email', user: apple, shown: 'Ada', email: 'a@example.com', badge: 'apple' },
    { name: 'the email alone', user: google, shown: 'a@example.com', email: null, badge: 'google' },
    { name: 'no provider', user: { ...google, auth_provider: undefined }, shown: 'a@example.com', email: null, badge: 'google' },
  ])('shows $name', async ({ user, shown, email, badge }) => {
    await show(user);
    expect(screen.getByTestId('account-name').textContent).toBe(shown);
    expect(screen.queryByTestId('account-email')?.textContent ?? null).toBe(email);
    expect(document.querySelector('[data-badge]')?.getAttribute('data-badge')).toBe(badge);
    expect(screen.getByText('Sign Out')).toBeTruthy();
  });

  it.each([
    {
      name: 'an Apple account links Google, already linked',
      user: apple,
      button: 'Link Google',
      provider: 'google',
      reply: () => 'already_linked',
      message: 'That Google account is already linked.',
      error: false,
      rowAfter: false,
    },
    {
      name: 'a Google account links Apple',
      user: google,
      button: 'Link Apple',
      provider: 'apple',
      reply: () => 'linked',
      message: 'Apple is now linked. You can sign in with either method.',
      error: false,
      rowAfter: false,
    },
    {
      name: 'a cancelled link',
      user: apple,
      button: 'Link Google',
      provider: 'google',
      reply: () => Promise.reject(new IpcError('Sign-in cancelled', 'cancelled')),
      message: 'Linking cancelled.',
      error: true,
      rowAfter: true,
    },
    {
      name: 'a failure whose text mentions a cancel',
      user: apple,
      button: 'Link Google',
      provider: 'google',
      reply: () => Promise.reject('Link exchange failed: 400 Bad Request - request cancelled'),
      message: 'Link exchange failed: 400 Bad Request - request cancelled',
      error: true,
      rowAfter: true,
    },
    {
      name: 'a refused link',
      user: google,
      button: 'Link Apple',
      provider: 'apple',
      reply: () => Promise.reject('Provider already linked to another account'),
      message: 'Provider already linked to another account',
      error: true,
      rowAfter: true,
    },
  ])('$name', async ({ user, button, provider, reply, message, error, rowAfter }) => {
    let finish!: () => void;
    bridge.handle('link_sign_in_provider', () => new Promise((r) => (finish = () => r(null))).then(reply));
    await show(user);
    expect(screen.getByText(`Sign in with ${button.slice(5)} too, for this same account.`)).toBeTruthy();
    await fireEvent.click(screen.getByText(button));
    await fireEvent.click(screen.getByText('Opening...'));
    expect((screen.getByText('Opening...') as HTMLButtonElement).disabled).toBe(true);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('link_sign_in_provider')).toEqual([{ provider }]);
    const shown = screen.getByTestId('link-message');
    expect(shown.textContent?.trim()).toBe(message);
    expect(shown.dataset.error).toBe(String(error));
    expect(screen.queryByTestId('link-row') !== null).toBe(rowAfter);
  });

  it.each([
    { button: 'Google', cmd: 'start_user_sign_in', reply: () => ({ is_signed_in: true, user: google }) },
    { button: 'Apple', cmd: 'start_apple_sign_in', reply: () => Promise.reject('Apple sign-in failed') },
  ])('signed out, $button signs in and then asks for the encryption check', async ({ button, cmd, reply }) => {
    let finish!: () => void;
    bridge.handle(cmd, () => new Promise((r) => (finish = () => r(null))).then(reply));
    const { onEncryptionCheckNeeded } = await show(null);
    expect(screen.getByText('Not signed in')).toBeTruthy();
    await fireEvent.click(screen.getByText(button));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getAllByText('Signing in...')).toHaveLength(2);
    expect(screen.getByText('Complete sign-in in your browser...')).toBeTruthy();
    expect(onEncryptionCheckNeeded).not.toHaveBeenCalled();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(onEncryptionCheckNeeded).toHaveBeenCalledOnce();
    expect(bridge.callsOf(cmd)).toHaveLength(1);
  });

  it('asks before a sign-in replaces the last account, and checks the key once confirmed', async () => {
    bridge.handle('start_user_sign_in', () => ({
      is_signed_in: false,
      user: null,
      pending_switch: { account_id: 'u-2', email: 'bo@example.com', prior_email: 'a@example.com', unsynced_changes: 2 },
    }));
    bridge.handle('confirm_account_switch', () => ({ is_signed_in: true, user: { ...google, id: 'u-2' } }));
    const { onEncryptionCheckNeeded } = await show(null);
    await fireEvent.click(screen.getByText('Google'));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByTestId('switch-question').textContent?.trim()).toBe('Sign in as bo@example.com?');
    expect(screen.getByTestId('switch-loss').textContent).toBe(
      '2 changes of a@example.com that are not synchronised yet will be removed from this computer.',
    );
    expect(screen.getByText('Not signed in')).toBeTruthy();
    onEncryptionCheckNeeded.mockClear();
    await fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('confirm_account_switch')).toEqual([{ accountId: 'u-2' }]);
    expect(screen.queryByTestId('account-switch-dialog')).toBeNull();
    expect(onEncryptionCheckNeeded).toHaveBeenCalledOnce();
    expect(screen.getByTestId('account-name').textContent).toBe('a@example.com');
  });

  it('shows a failed sign-out and stays signed in', async () => {
    bridge.handle('user_sign_out', () => Promise.reject('Failed to delete tokens'));
    bridge.handle('get_unsynced_change_count', () => 0);
    await show(google);
    await fireEvent.click(screen.getByText('Sign Out'));
    await fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Failed to delete tokens');
    expect((screen.getByText('Sign Out') as HTMLButtonElement).disabled).toBe(false);
  });

  describe('signing out', () => {
    const dialog = () => screen.queryByRole('dialog', { name: 'Sign out' });
    const button = (name: string) => screen.getByRole('button', { name });

    it('asks first, and a cancel sends nothing', async () => {
      await show(google);
      await fireEvent.click(screen.getByText('Sign Out'));
      expect(dialog()?.textContent).toContain('Sign out?');
      await fireEvent.click(button('Cancel'));
      expect(dialog()).toBeNull();
      expect(bridge.callsOf('get_unsynced_change_count')).toHaveLength(0);
      expect(bridge.callsOf('user_sign_out')).toHaveLength(0);
    });

    it('signs out at once when nothing is left unsent', async () => {
      bridge.handle('get_unsynced_change_count', () => 0);
      bridge.handle('user_sign_out', () => null);
      await show(google);
      await fireEvent.click(screen.getByText('Sign Out'));
      await fireEvent.click(button('Sign out'));
      await vi.advanceTimersByTimeAsync(0);
      expect(bridge.callsOf('user_sign_out')).toHaveLength(1);
    });

    it.each([
      { name: 'the count', count: 2, text: '2 changes on this device have not reached your account yet.' },
      { name: 'one change', count: 1, text: '1 change on this device has not reached your account yet.' },
      { name: 'an unknown count', count: null, text: 'Some changes on this device may not have reached' },
    ])('with changes left unsent, says $name and waits for the choice', async ({ count, text }) => {
      bridge.handle('get_unsynced_change_count', () =>
        count === null ? Promise.reject('no database') : count,
      );
      bridge.handle('user_sign_out', () => null);
      vi.spyOn(console, 'error').mockImplementation(() => {});
      await show(google);
      await fireEvent.click(screen.getByText('Sign Out'));
      await fireEvent.click(button('Sign out'));
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.getByTestId('unsent-changes').textContent).toContain(text);
      expect(bridge.callsOf('user_sign_out')).toHaveLength(0);

      await fireEvent.click(button('Cancel'));
      expect(dialog()).toBeNull();
      expect(bridge.callsOf('user_sign_out')).toHaveLength(0);

      await fireEvent.click(screen.getByText('Sign Out'));
      await fireEvent.click(button('Sign out'));
      await vi.advanceTimersByTimeAsync(0);
      await fireEvent.click(button('Sign out anyway'));
      await vi.advanceTimersByTimeAsync(0);
      expect(bridge.callsOf('user_sign_out')).toHaveLength(1);
    });
  });
});
