import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, type SettingsStore } from '$lib/features/settings/store';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import IdleTimeoutRow from './IdleTimeoutRow.svelte';
import MaxDurationCapRow from './MaxDurationCapRow.svelte';
import { capMultiplierOf, idleMinutesOf } from './safety';

let backend: FakeBackend;
let settings: SettingsStore;

beforeEach(async () => {
  backend = fakeBackend({
    get_settings: () => ({ idleThresholdMinutes: 15, maxDurationMultiplier: 3 }),
    update_settings: (args) => args.settings,
  });
  settings = createSettingsStore({ invoke: backend.invoke });
  await settings.load();
});
afterEach(() => vi.restoreAllMocks());

const saved = (key: string) => backend.callsOf('update_settings').map((a) => (a.settings as Record<string, unknown>)[key]);

describe('timer-safety sliders', () => {
  it.each([
    ['5', 5],
    ['0', 5],
    ['3', 5],
    ['60', 60],
    ['95', 60],
    ['22', 20],
    ['nope', 5],
  ])('idle timeout %s is stored as %s', (raw, minutes) => {
    expect(idleMinutesOf(raw)).toBe(minutes);
  });

  it.each([
    ['1.5', 1.5],
    ['1', 1.5],
    ['2.5', 2.5],
    ['2.7', 2.5],
    ['5', 5],
    ['7', 5],
  ])('cap multiplier %s is stored as %s', (raw, multiplier) => {
    expect(capMultiplierOf(raw)).toBe(multiplier);
  });

  it('"Idle timeout" runs from 5 to 60 minutes in steps of 5 and saves a whole number', async () => {
    render(IdleTimeoutRow, { settings });
    const slider = screen.getByLabelText('Idle timeout') as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual(['5', '60', '5']);
    expect(screen.getByTestId('idle-timeout-value').textContent).toBe('15 min');
    expect(screen.getByText('5m')).toBeTruthy();
    expect(screen.getByText('60m')).toBeTruthy();
    await fireEvent.input(slider, { target: { value: '45' } });
    expect(saved('idleThresholdMinutes')).toEqual([45]);
    expect(get(settings).idleThresholdMinutes).toBe(45);
    expect(screen.getByTestId('idle-timeout-value').textContent).toBe('45 min');
  });

  it('"Cap at" offers 1.5 to 5 times the target and saves a decimal number', async () => {
    render(MaxDurationCapRow, { settings });
    const slider = screen.getByLabelText('Cap at') as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual(['1.5', '5', '0.5']);
    expect(screen.getByTestId('max-duration-cap-value').textContent).toBe('3x target');
    expect(screen.getByText('1.5x')).toBeTruthy();
    expect(screen.getByText('5x')).toBeTruthy();
    await fireEvent.input(slider, { target: { value: '2.5' } });
    expect(saved('maxDurationMultiplier')).toEqual([2.5]);
    expect(screen.getByText('Example: A 1-hour task would auto-pause at 2.5 hours')).toBeTruthy();
  });
});
