import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IpcError } from '$lib/ipc/invoke';
import { fakeBackend, type CommandHandler, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import EncryptionScreen from './EncryptionScreen.svelte';
import { importErrorText, matchesKeyEnd, normalizeRecoveryKey } from './recovery-key';

const KEY = 'ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567';
const LONG_KEY = 'A'.repeat(52);

let backend: FakeBackend;
let complete: ReturnType<typeof vi.fn>;

function show(mode: 'import' | 'setup', handlers: Record<string, CommandHandler> = {}) {
  backend = fakeBackend({ setup_encryption: () => KEY, ...handlers });
  complete = vi.fn();
  return render(EncryptionScreen, { mode, oncomplete: complete, call: backend.invoke });
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  vi.restoreAllMocks();
});

describe('recovery-key rules', () => {
  it('regroups a pasted key with spaces and line breaks into 13 groups of 4', () => {
    const pasted = 'abcd efgh\nijkl-mnop qrst\tuvwx yz23 4567 abcd efgh ijkl mnop qrst';
    const shown = normalizeRecoveryKey(pasted);
    expect(shown.split('-')).toHaveLength(13);
    expect(shown.split('-').every((group) => group.length === 4)).toBe(true);
    expect(shown.startsWith('ABCD-EFGH-IJKL')).toBe(true);
  });

  it.each([
    ['yz234567', true],
    ['YZ23-4567', true],
    [' yz23 4567 ', true],
    ['Z234567', false],
    ['XYZ234567', false],
    // The last 8 as shown, the hyphen counted.
    ['Z23-4567', true],
    ['z23-4567', true],
    ['Y23-4567', false],
    ['23-4567', false],
  ])('"%s" against the key end: %s', (typed, ok) => expect(matchesKeyEnd(typed, KEY)).toBe(ok));

  it.each([
    [
      new IpcError('Incorrect recovery key. The key does not match this account.', 'conflict'),
      'Incorrect recovery key. Please check and try again.',
    ],
    [
      new IpcError('Invalid recovery key: Invalid recovery key length: expected 32 bytes, got 3', 'invalid_input'),
      'Invalid format. Check that you entered the full recovery key.',
    ],
    // Without a kind the text is shown as it is, whatever it says.
    ['Incorrect recovery key', 'Incorrect recovery key'],
    [
      new IpcError('Server verification failed: 400 Bad Request - x'),
      'Server verification failed: 400 Bad Request - x',
    ],
    ['Server down', 'Server down'],
  ])('"%s" shows "%s"', (error, text) => expect(importErrorText(error)).toBe(text));
});

describe('set-up mode', () => {
  it('runs intro, key, confirm and completes on a matching entry', async () => {
    show('setup');
    await fireEvent.click(button('Set Up Encryption'));
    await settle();
    expect(screen.getByTestId('recovery-key').textContent).toBe(KEY);
    await fireEvent.click(button("I've Saved It. Continue"));

    const input = screen.getByPlaceholderText('Enter last 8 characters') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: 'yz23' } });
    expect(input.value).toBe('YZ23');
    expect(screen.getByText('Does not match. Check your saved key.')).toBeTruthy();
    expect(button('Continue').disabled).toBe(true);

    await fireEvent.input(input, { target: { value: 'yz23-4567xx' } });
    expect(input.value).toBe('YZ23-4567X');
    await fireEvent.input(input, { target: { value: 'yz23-4567' } });
    expect(screen.queryByText('Does not match. Check your saved key.')).toBeNull();
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(complete).toHaveBeenCalledTimes(1);
    expect(backend.calls.map((c) => c.cmd)).toEqual(['setup_encryption']);
  });

  it('copies the key, reads "Copied" for 2 s, and the confirm step can go back', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show('setup');
    await fireEvent.click(button('Set Up Encryption'));
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(button('Copy to Clipboard'));
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith(KEY);
    expect(button('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(2000);
    expect(button('Copy to Clipboard')).toBeTruthy();

    await fireEvent.click(button("I've Saved It. Continue"));
    await fireEvent.click(button('Go back and view key again'));
    expect(screen.getByTestId('recovery-key').textContent).toBe(KEY);
    vi.useRealTimers();
  });

  it.each([
    [new IpcError('Server rejected encryption setup: 409 Conflict - x', 'conflict', 409)],
    [new IpcError('Encryption is already configured on this device', 'conflict')],
  ])(
    'a failure "%s" switches to import without an error',
    async (failure) => {
      show('setup', { setup_encryption: () => Promise.reject(failure) });
      await fireEvent.click(button('Set Up Encryption'));
      await settle();
      expect(screen.getByRole('heading', { name: 'Enter Recovery Key' })).toBeTruthy();
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  // Only the kind switches to import: a text that mentions 409 is an error like any other.
  it.each([
    ['Failed to store encryption key: x'],
    [new IpcError('Server rejected encryption setup: 500 Internal Server Error - 409', 'server', 500)],
  ])('another failure "%s" is shown at the intro', async (failure) => {
    show('setup', { setup_encryption: () => Promise.reject(failure) });
    await fireEvent.click(button('Set Up Encryption'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(String(failure));
    expect(button('Set Up Encryption')).toBeTruthy();
  });
});

describe('import mode', () => {
  it('enables the button at 50 characters and imports the normalised key', async () => {
    show('import', { import_recovery_key: () => null });
    const area = screen.getByLabelText('Recovery key') as HTMLTextAreaElement;
    await fireEvent.input(area, { target: { value: 'a'.repeat(49) } });
    expect(button('Unlock Data').disabled).toBe(true);
    await fireEvent.input(area, { target: { value: 'a'.repeat(50) } });
    expect(button('Unlock Data').disabled).toBe(false);

    await fireEvent.keyDown(area, { key: 'Enter', shiftKey: true });
    expect(backend.calls).toHaveLength(0);
    await fireEvent.keyDown(area, { key: 'Enter' });
    await settle();
    expect(backend.callsOf('import_recovery_key')).toEqual([
      { recoveryKey: normalizeRecoveryKey('a'.repeat(50)) },
    ]);
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it('shows the spinner while importing and the mapped error after', async () => {
    let fail!: (reason: unknown) => void;
    show('import', {
      import_recovery_key: () => new Promise((_resolve, reject) => (fail = reject)),
    });
    await fireEvent.input(screen.getByLabelText('Recovery key'), { target: { value: LONG_KEY } });
    await fireEvent.click(button('Unlock Data'));
    expect(screen.getByText('Unlocking your data...')).toBeTruthy();
    expect(button('Almost there...').disabled).toBe(true);
    fail(new IpcError('Invalid recovery key: Invalid recovery key length: expected 32 bytes, got 3', 'invalid_input'));
    await settle();
    await tick();
    expect(screen.getByRole('alert').textContent).toBe(
      'Invalid format. Check that you entered the full recovery key.',
    );
    expect(complete).not.toHaveBeenCalled();
  });

  it('"start fresh" asks first; Cancel, Escape and the backdrop send nothing', async () => {
    show('import', { reset_encryption: () => null });
    await fireEvent.click(button('start fresh'));
    const dialog = screen.getByRole('dialog', { name: 'Start fresh' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('heading', { name: 'Start fresh?' })).toBeTruthy();
    await fireEvent.click(button('Cancel'));
    expect(screen.queryByRole('dialog')).toBeNull();

    await fireEvent.click(button('start fresh'));
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    await fireEvent.click(button('start fresh'));
    await fireEvent.click(screen.getByTestId('reset-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.calls).toHaveLength(0);

    await fireEvent.click(button('start fresh'));
    await fireEvent.click(button('Delete and start fresh'));
    await settle();
    expect(backend.callsOf('reset_encryption')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'End-to-End Encryption' })).toBeTruthy();
  });

  it('a failed reset shows its message', async () => {
    show('import', { reset_encryption: () => Promise.reject('Reset failed: 500') });
    await fireEvent.click(button('start fresh'));
    await fireEvent.click(button('Delete and start fresh'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Reset failed: 500');
  });
});

describe('signing out from the screen', () => {
  it.each([
    // A wrong account is found out before any key is made, or when its key is asked for.
    ['setup', 'intro', true],
    ['setup', 'show_key', false],
    ['import', 'import', true],
  ] as const)('in %s mode at its %s step offers "Sign out": %s', async (mode, stage, offered) => {
    backend = fakeBackend({ setup_encryption: () => KEY });
    const signOut = vi.fn(() => Promise.resolve());
    render(EncryptionScreen, {
      mode,
      oncomplete: vi.fn(),
      account: 'ada@example.com',
      onsignout: signOut,
      call: backend.invoke,
    });
    if (stage === 'show_key') {
      await fireEvent.click(button('Set Up Encryption'));
      await settle();
    }
    const offer = screen.queryByRole('button', { name: 'Sign out' });
    expect(offer !== null).toBe(offered);
    if (!offer) return;
    expect(offer.closest('p')?.textContent).toContain('Signed in as ada@example.com.');
    await fireEvent.click(offer);
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(backend.callsOf('reset_encryption')).toEqual([]);
  });

  it('a screen given no way to sign out shows none', () => {
    show('import');
    expect(screen.queryByRole('button', { name: 'Sign out' })).toBeNull();
  });
});
