import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import type { Settings } from '$lib/ipc/records';
import { notifications } from '$lib/frame/toasts/store';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { onboarding } from '$lib/features/onboarding/store';
import WizardHost from '$lib/features/onboarding/testing/WizardHost.svelte';

let bridge: FakeBridge;

function sent(): Partial<Settings>[] {
  return bridge.callsOf('update_settings').map((args) => args.settings as Partial<Settings>);
}

async function loadSettings(settings: Partial<Settings>): Promise<void> {
  bridge.handle('get_settings', () => ({ ...DEFAULT_SETTINGS, ...settings }));
  await settingsStore.load();
}

function pressed(name: string): boolean {
  return screen.getByRole('button', { name: new RegExp(`^${name}`) }).ariaPressed === 'true';
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge = installFakeBridge({ handlers: { update_settings: (args) => args.settings } });
  onboarding.open();
});
afterEach(() => {
  notifications.dismissAll();
  FakeBridge.uninstall();
  vi.restoreAllMocks();
});

describe('SetupWizard', () => {
  it('opens at the first step as a labelled modal dialog', async () => {
    await loadSettings({ theme: 'auto' });
    render(WizardHost);
    const dialog = screen.getByRole('dialog', { name: 'Setup Wizard' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('heading', { name: 'Welcome to Lumenwick' })).toBeTruthy();
    expect(pressed('Auto')).toBe(true);
    // The veil is hidden from assistive technology without hiding the dialog.
    expect(dialog.closest('[aria-hidden]')).toBeNull();
  });

  it('saves "Dark" at once and "Skip setup" remembers the wizard as done', async () => {
    await loadSettings({ theme: 'light' });
    render(WizardHost);
    expect(pressed('Light')).toBe(true);

    await fireEvent.click(screen.getByRole('button', { name: /^Dark/ }));
    expect(sent().map((s) => s.theme)).toEqual(['dark']);
    expect(pressed('Dark')).toBe(true);

    await fireEvent.click(screen.getByRole('button', { name: 'Skip setup' }));
    expect(localStorage.getItem('lumenwick-onboarding-complete')).toBe('true');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sends the switches only at "Done", "Enable all" included', async () => {
    await loadSettings({ soundEnabled: false, moodCheckinsEnabled: false });
    render(WizardHost);
    await fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByRole('heading', { name: 'Quick Preferences' })).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Customize' }));
    const sound = screen.getByRole('switch', { name: 'Sound Effects' });
    expect(sound.ariaChecked).toBe('false');
    await fireEvent.click(screen.getByRole('switch', { name: 'Gamification' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Enable all' }));
    expect(sound.ariaChecked).toBe('true');
    expect(sent()).toEqual([]);

    await fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await vi.waitFor(() => expect(get(onboarding.currentStep)).toBe('complete'));
    const [record] = sent();
    expect(record).toMatchObject({
      notificationsEnabled: true,
      soundEnabled: true,
      gamificationEnabled: true,
      moodCheckinsEnabled: true,
      medicationTrackingEnabled: true,
    });

    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Start Using Lumenwick' }));
    expect(localStorage.getItem('lumenwick-onboarding-complete')).toBe('true');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('takes its values at the first successful load when opened before it', async () => {
    bridge.handle('get_settings', () => {
      throw 'state not managed';
    });
    await settingsStore.load();
    render(WizardHost);
    expect(pressed('Auto')).toBe(true);

    await loadSettings({ theme: 'dark' });
    await tick();
    expect(pressed('Dark')).toBe(true);
  });

  it('reads the current settings again at every opening', async () => {
    await loadSettings({ theme: 'dark' });
    render(WizardHost);
    expect(pressed('Dark')).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Skip setup' }));

    await loadSettings({ theme: 'blue' });
    onboarding.open();
    await tick();
    expect(pressed('Auto')).toBe(true);
  });
});
