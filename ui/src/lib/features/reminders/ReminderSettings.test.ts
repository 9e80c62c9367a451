import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS, type SettingsStore } from '$lib/features/settings/store';
import type { Settings } from '$lib/features/settings/types';
import { createNotifications } from '$lib/frame/toasts/store';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import ReminderSettings from './ReminderSettings.svelte';

let bridge: FakeBridge;
let settings: SettingsStore;

async function show(stored: Partial<Settings> = {}): Promise<void> {
  bridge.handle('get_settings', () => ({ ...DEFAULT_SETTINGS, ...stored }));
  await settings.load();
  render(ReminderSettings, { settings });
}

const list = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const queryList = (name: string) => screen.queryByRole('combobox', { name });
const toggle = (name: string) => screen.getByRole('switch', { name });
const saved = (): Partial<Settings>[] =>
  bridge.callsOf('update_settings').map((a) => a.settings as Partial<Settings>);
const shown = (select: HTMLSelectElement): string | null =>
  select.selectedIndex < 0 ? null : select.options[select.selectedIndex].text;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge = installFakeBridge({ handlers: { update_settings: (a) => a.settings } });
  settings = createSettingsStore({ notifications: createNotifications() });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.restoreAllMocks();
});

describe('ReminderSettings', () => {
  it('shows the rows in order with the stored values', async () => {
    await show();
    const titles = [...document.querySelectorAll('p.font-medium')].map((p) => p.textContent);
    expect(titles).toEqual([
      'Upcoming task alerts',
      'Missed task nudges',
      'Break reminders',
      'Session progress alerts',
      'Overrun check-ins',
      'Welcome back nudge',
      'Quiet hours',
    ]);
    expect(shown(list('Upcoming task alert lead time'))).toBe('10 min');
    expect([...list('Upcoming task alert lead time').options].map((o) => o.text)).toEqual([
      '5 min',
      '10 min',
      '15 min',
      '30 min',
    ]);
    expect(shown(list('Missed task nudge delay'))).toBe('after 30 min');
    expect(shown(list('Break reminder interval'))).toBe('every 90 min');
    expect(queryList('Quiet hours start')).toBeNull();
    expect(screen.getByText('You can adjust frequency or turn these off anytime.')).toBeTruthy();
  });

  it.each([
    ['Missed task nudges', 'missedTaskNudgeEnabled', 'Missed task nudge delay', 'after 30 min', 'missedTaskNudgeDelayMinutes', 30],
    ['Break reminders', 'breakReminderEnabled', 'Break reminder interval', 'every 90 min', 'breakIntervalMinutes', 90],
  ] as const)('turning %s off hides its list and keeps the value; on again shows it', async (name, key, listName, label, valueKey, value) => {
    await show();
    await fireEvent.click(toggle(name));
    expect(queryList(listName)).toBeNull();
    expect(saved().at(-1)).toMatchObject({ [key]: false, [valueKey]: value });
    await fireEvent.click(toggle(name));
    expect(shown(list(listName))).toBe(label);
    expect(get(settings)[key]).toBe(true);
  });

  it('quiet hours 22:00 to 08:00 store 22 and 8, from 24 hours offered', async () => {
    await show({ quietHoursStart: 0, quietHoursEnd: 0 });
    await fireEvent.click(toggle('Quiet hours'));
    const start = list('Quiet hours start');
    expect(start.options).toHaveLength(24);
    expect(start.options[23].text).toBe('23:00');
    await fireEvent.change(start, { target: { value: '22' } });
    await fireEvent.change(list('Quiet hours end'), { target: { value: '8' } });
    expect(saved().at(-1)).toMatchObject({ quietHoursEnabled: true, quietHoursStart: 22, quietHoursEnd: 8 });
    expect(shown(list('Quiet hours end'))).toBe('08:00');
  });

  it('offers the quiet hours in the 12-hour form when the setting is off', async () => {
    await show({ quietHoursEnabled: true, quietHoursStart: 22, quietHoursEnd: 8, use24HourTime: false });
    const start = list('Quiet hours start');
    expect([start.options[0].text, start.options[12].text, start.options[23].text]).toEqual(['12 AM', '12 PM', '11 PM']);
    expect(shown(start)).toBe('10 PM');
    expect(shown(list('Quiet hours end'))).toBe('8 AM');
  });

  it('a stored lead of 20 shows no selected option, until one is picked', async () => {
    await show({ taskReminderLeadMinutes: 20 });
    expect(shown(list('Upcoming task alert lead time'))).toBeNull();
    await fireEvent.change(list('Upcoming task alert lead time'), { target: { value: '15' } });
    expect(get(settings).taskReminderLeadMinutes).toBe(15);
  });

  it('a failed save puts the previous value back into the list and the switch', async () => {
    await show();
    bridge.handle('update_settings', () => Promise.reject('disk full'));
    const lead = list('Upcoming task alert lead time');
    await fireEvent.change(lead, { target: { value: '30' } });
    await vi.waitFor(() => expect(shown(lead)).toBe('10 min'));
    await fireEvent.click(toggle('Overrun check-ins'));
    await vi.waitFor(() => expect(toggle('Overrun check-ins').getAttribute('aria-checked')).toBe('true'));
    expect(get(settings).overrunAlertsEnabled).toBe(true);
  });

  it('a save refused before the settings loaded leaves the controls as stored', async () => {
    render(ReminderSettings, { settings });
    bridge.handle('get_settings', () => Promise.reject('not yet'));
    const lead = list('Upcoming task alert lead time');
    await fireEvent.change(lead, { target: { value: '30' } });
    expect(shown(lead)).toBe('10 min');
    await fireEvent.click(toggle('Welcome back nudge'));
    expect(toggle('Welcome back nudge').getAttribute('aria-checked')).toBe('true');
  });
});
