import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import RecoveryKeyView from './RecoveryKeyView.svelte';

let backend: FakeBackend;
let writeText: ReturnType<typeof vi.fn>;

const KEY = 'ABCD-EFGH-IJKL-MNOP';

beforeEach(() => {
  backend = fakeBackend();
  writeText = vi.fn(async () => {});
  vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('recovery key view', () => {
  it.each([
    ['a text', () => Promise.reject('No encryption key found on this device'), 'No encryption key found on this device'],
    ['an error', () => Promise.reject(new Error('key store locked')), 'key store locked'],
  ])('a rejection with %s shows it in red', async (_kind, handler, text) => {
    backend.handle('export_recovery_key', handler);
    render(RecoveryKeyView, { call: backend.invoke });
    await fireEvent.click(screen.getByText('View Recovery Key'));
    const error = await screen.findByTestId('recovery-key-error');
    expect(error.textContent).toBe(text);
    expect(error.className).toContain('text-red-700');
    expect(screen.getByText('View Recovery Key').closest('button')!.disabled).toBe(false);
  });

  it('reads "Loading..." and is disabled while the key is fetched', async () => {
    let answer: (key: string) => void = () => {};
    backend.handle('export_recovery_key', () => new Promise((resolve) => (answer = resolve)));
    render(RecoveryKeyView, { call: backend.invoke });
    await fireEvent.click(screen.getByText('View Recovery Key'));
    expect(screen.getByText('Loading...').closest('button')!.disabled).toBe(true);
    answer(KEY);
    expect((await screen.findByTestId('recovery-key')).textContent).toBe(KEY);
  });

  it('shows, copies for 2 s and hides the key', async () => {
    backend.handle('export_recovery_key', () => KEY);
    render(RecoveryKeyView, { call: backend.invoke });
    await fireEvent.click(screen.getByText('View Recovery Key'));
    expect((await screen.findByTestId('recovery-key')).textContent).toBe(KEY);
    vi.useFakeTimers();
    await fireEvent.click(screen.getByText('Copy'));
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith(KEY);
    expect(screen.getByText('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1999);
    expect(screen.getByText('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.getByText('Copy')).toBeTruthy();
    await fireEvent.click(screen.getByText('Hide'));
    expect(screen.queryByTestId('recovery-key')).toBeNull();
    expect(screen.getByText('View Recovery Key')).toBeTruthy();
  });

  it('ignores a clipboard failure', async () => {
    writeText.mockRejectedValue(new Error('denied'));
    backend.handle('export_recovery_key', () => KEY);
    render(RecoveryKeyView, { call: backend.invoke });
    await fireEvent.click(screen.getByText('View Recovery Key'));
    await screen.findByTestId('recovery-key');
    await fireEvent.click(screen.getByText('Copy'));
    await Promise.resolve();
    expect(screen.getByText('Copy')).toBeTruthy();
    expect(screen.queryByTestId('recovery-key-error')).toBeNull();
  });

  it('starts empty on every display', async () => {
    backend.handle('export_recovery_key', () => KEY);
    const first = render(RecoveryKeyView, { call: backend.invoke });
    await fireEvent.click(screen.getByText('View Recovery Key'));
    await screen.findByTestId('recovery-key');
    first.unmount();
    render(RecoveryKeyView, { call: backend.invoke });
    expect(screen.queryByTestId('recovery-key')).toBeNull();
    expect(screen.getByText('View Recovery Key')).toBeTruthy();
  });
});
