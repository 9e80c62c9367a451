import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS } from '$lib/features/settings/store';
import type { Settings } from '$lib/features/settings/types';
import MoodCheckinOptions from './MoodCheckinOptions.svelte';

// A settings store whose writes are refused on demand, rolled back as the real one does.
function settingsStore(refuse = false, use24HourTime = false) {
  const value = writable<Settings>({ ...DEFAULT_SETTINGS, afternoonCheckinEnabled: false, use24HourTime } as Settings);
  const updateSetting = vi.fn(async (key: keyof Settings, next: unknown) => {
    const before = get(value)[key];
    value.update((s) => ({ ...s, [key]: next }));
    if (refuse) value.update((s) => ({ ...s, [key]: before }));
  });
  return { subscribe: value.subscribe, updateSetting, value };
}

describe('the check-in options', () => {
  it.each<[boolean, string[]]>([
    [false, ['7 AM', '12 PM', '6 PM']],
    [true, ['07:00', '12:00', '18:00']],
  ])('write the prompt times by the 24-hour setting (%s)', (use24, times) => {
    render(MoodCheckinOptions, { props: { settings: settingsStore(false, use24), navigate: vi.fn() } });
    for (const time of times) expect(screen.getByText(time)).toBeTruthy();
  });

  it('show the three prompt switches and save each through the settings store', async () => {
    const settings = settingsStore();
    const navigate = vi.fn();
    render(MoodCheckinOptions, { props: { settings, navigate } });
    const switches = ['Morning', 'Afternoon', 'Evening'].map((name) =>
      screen.getByRole('switch', { name }),
    );
    expect(switches.map((s) => s.getAttribute('aria-checked'))).toEqual(['true', 'false', 'true']);
    expect(screen.getByText('7 AM')).toBeTruthy();
    expect(screen.getByText('12 PM')).toBeTruthy();
    expect(screen.getByText('6 PM')).toBeTruthy();

    await fireEvent.click(switches[1]);
    await fireEvent.click(switches[2]);
    expect(settings.updateSetting.mock.calls).toEqual([
      ['afternoonCheckinEnabled', true],
      ['eveningCheckinEnabled', false],
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'View insights in History' }));
    expect(navigate).toHaveBeenCalledWith('/history');
  });

  it('shows a refused write as it was', async () => {
    const settings = settingsStore(true);
    render(MoodCheckinOptions, { props: { settings, navigate: vi.fn() } });
    const morning = screen.getByRole('switch', { name: 'Morning' });
    await fireEvent.click(morning);
    expect(settings.updateSetting).toHaveBeenCalledWith('morningCheckinEnabled', false);
    expect(morning.getAttribute('aria-checked')).toBe('true');
  });
});
