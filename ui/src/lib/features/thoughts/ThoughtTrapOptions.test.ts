import { fireEvent, render, screen } from '@testing-library/svelte';
import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { createNotifications } from '$lib/frame/toasts/store';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import ThoughtTrapButton from './ThoughtTrapButton.svelte';
import ThoughtTrapOptions from './ThoughtTrapOptions.svelte';

let backend: FakeBackend;
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  backend = fakeBackend({
    get_settings: () => ({ ...DEFAULT_SETTINGS, thoughtTrapEnabled: true, thoughtTrapAutoPrompt: false }),
    update_settings: ({ settings }) => settings,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settingsStore() {
  const store = createSettingsStore({ invoke: backend.invoke, notifications: createNotifications() });
  await store.load();
  return store;
}

describe('thought-trap options', () => {
  it('the switch saves the automatic prompt; a refused save shows the old value', async () => {
    const settings = await settingsStore();
    render(ThoughtTrapOptions, { settings });
    const toggle = screen.getByRole('switch', { name: 'Prompt after focus sessions' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(screen.getByText('Auto-open Thought Trap when a session ends')).toBeTruthy();
    expect(screen.getByText('Ctrl+Shift+T')).toBeTruthy();
    await fireEvent.click(toggle);
    await settle();
    expect(backend.callsOf('update_settings').at(-1)).toMatchObject({
      settings: { thoughtTrapAutoPrompt: true },
    });
    expect(toggle.getAttribute('aria-checked')).toBe('true');

    backend.handle('update_settings', () => Promise.reject('disk full'));
    await fireEvent.click(toggle);
    await settle();
    expect(toggle.getAttribute('aria-checked')).toBe('true');
  });
});

describe('the today button', () => {
  it('shows only while the journal is on and opens the dialog', async () => {
    const settings = writable({ thoughtTrapEnabled: false });
    const onopen = vi.fn();
    render(ThoughtTrapButton, { settings, onopen });
    expect(screen.queryByRole('button', { name: /Thought trap/ })).toBeNull();
    settings.set({ thoughtTrapEnabled: true });
    await settle();
    const button = screen.getByRole('button', { name: /Thought trap/ });
    expect(button.textContent).toContain('Ctrl+Shift+T');
    await fireEvent.click(button);
    expect(onopen).toHaveBeenCalledTimes(1);
  });
});
