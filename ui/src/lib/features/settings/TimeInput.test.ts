import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from './store';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import TimeInput from './TimeInput.svelte';
import { parseTimeInput } from '$lib/util/time';

async function useClock(use24HourTime: boolean): Promise<void> {
  installFakeBridge({ handlers: { get_settings: () => ({ ...DEFAULT_SETTINGS, use24HourTime }) } });
  await settingsStore.load();
}

function renderTime(value: string) {
  const onchange = vi.fn();
  render(TimeInput, { value, onchange });
  const input = screen.getByRole('textbox', { name: 'Time' }) as HTMLInputElement;
  return { input, onchange };
}

async function typeAndLeave(input: HTMLInputElement, text: string): Promise<void> {
  input.focus();
  await fireEvent.input(input, { target: { value: text } });
  input.blur();
  await Promise.resolve();
}

beforeEach(() => useClock(false));
afterEach(() => FakeBridge.uninstall());

describe('TimeInput', () => {
  it('shows the value on the 12-hour clock and the hint while editing', async () => {
    const { input } = renderTime('14:30');
    expect(input.value).toBe('2:30 PM');
    expect(screen.queryByText('h:mm AM/PM')).toBeNull();
    input.focus();
    await Promise.resolve();
    expect(screen.getByText('h:mm AM/PM').id).toBe('time-format-hint');
  });

  it('a typed "9a" commits 09:00 with one change', async () => {
    const { input, onchange } = renderTime('14:30');
    await typeAndLeave(input, '9a');
    expect(onchange.mock.calls).toEqual([['09:00']]);
    expect(input.value).toBe('9:00 AM');
  });

  it('unreadable text restores the shown value and sends nothing', async () => {
    const { input, onchange } = renderTime('14:30');
    await typeAndLeave(input, 'xyz');
    expect(onchange).not.toHaveBeenCalled();
    expect(input.value).toBe('2:30 PM');
  });

  it('a cleared field sends the empty value', async () => {
    const { input, onchange } = renderTime('14:30');
    await typeAndLeave(input, '  ');
    expect(onchange.mock.calls).toEqual([['']]);
  });

  it('Enter commits; Escape drops the typing and still sends the current value', async () => {
    const { input, onchange } = renderTime('14:30');
    input.focus();
    await fireEvent.input(input, { target: { value: '1545' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onchange.mock.calls).toEqual([['15:45']]);

    input.focus();
    await fireEvent.input(input, { target: { value: '7pm' } });
    await fireEvent.keyDown(input, { key: 'Escape' });
    expect(onchange.mock.calls).toEqual([['15:45'], ['15:45']]);
    expect(input.value).toBe('3:45 PM');
  });

  it.each([
    ['00:02', 'ArrowDown', '23:57'],
    ['23:58', 'ArrowUp', '00:03'],
    ['09:00', 'ArrowUp', '09:05'],
  ])('%s with %s gives %s', async (value, key, expected) => {
    const { input, onchange } = renderTime(value);
    await fireEvent.keyDown(input, { key });
    expect(onchange.mock.calls).toEqual([[expected]]);
  });

  it('arrows do nothing without a value', async () => {
    const { onchange, input } = renderTime('');
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(onchange).not.toHaveBeenCalled();
  });

  it.each<[boolean, string, string]>([
    [true, '14:30', 'HH:MM'],
    [false, '2:30 PM', 'h:mm AM/PM'],
  ])('follows the clock setting, 24-hour %s; an empty field hints the form, not a time', async (use24, shown, hint) => {
    await useClock(use24);
    const { input } = renderTime('14:30');
    expect(input.value).toBe(shown);
    expect(input.placeholder).toBe(hint);
    expect(parseTimeInput(input.placeholder)).toBeNull();
  });
});
