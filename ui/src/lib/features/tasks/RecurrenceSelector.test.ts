import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { buildRecurringRequest, customMinutes, digitsOnly, intervalUnit, parseCount, type RecurrenceSelection } from './recurrence';
import RecurrenceSelector from './RecurrenceSelector.svelte';

afterEach(() => vi.restoreAllMocks());

function show(props: Record<string, unknown> = {}) {
  const onchange = vi.fn<(selection: RecurrenceSelection) => void>();
  render(RecurrenceSelector, { ...props, onchange });
  const last = (): RecurrenceSelection | undefined => onchange.mock.calls.at(-1)?.[0];
  return { onchange, last };
}

const radio = (name: string) => screen.getByRole('radio', { name });
const intervalField = () => screen.getByLabelText('Every') as HTMLInputElement;
const allDays = { monday: true, tuesday: true, wednesday: true, thursday: true, friday: true };

describe('the typed fields', () => {
  it.each([
    ['', 1],
    ['0', 1],
    ['abc', 1],
    ['3', 3],
    ['150', 150],
    ['-3', -3],
    ['07', 7],
  ])('interval or day %j reads %d', (typed, value) => {
    expect(parseCount(typed)).toBe(value);
  });

  it.each([
    ['', null],
    ['0', null],
    ['45', 45],
    ['480', 480],
    ['600', 480],
  ])('custom minutes %j set %s', (digits, minutes) => {
    expect(customMinutes(digits)).toBe(minutes);
  });

  it('the custom field keeps digits only', () => {
    expect(digitsOnly('1h 2o-m5')).toBe('125');
  });

  it.each([
    ['daily', 1, 'day'],
    ['daily', 2, 'days'],
    ['weekly', 1, 'week'],
    ['weekly', 0, 'weeks'],
    ['monthly', 1, 'month'],
    ['monthly', -3, 'months'],
    ['custom', 1, 'periods'],
  ] as const)('%s every %d: %s', (frequency, interval, word) => {
    expect(intervalUnit(frequency, interval)).toBe(word);
  });
});

describe('RecurrenceSelector', () => {
  it('shows Daily chosen and emits nothing when it is created', () => {
    const { onchange } = show();
    expect((radio('Daily') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole('radiogroup', { name: 'Repeat' })).toBeTruthy();
    expect(intervalField().value).toBe('1');
    expect(screen.getByText('day')).toBeTruthy();
    expect(onchange).not.toHaveBeenCalled();
  });

  it('Weekly with no day chosen selects Monday to Friday and shows the day toggles', async () => {
    const { last } = show();
    await fireEvent.click(radio('Weekly'));
    expect(last()).toEqual({
      frequency: 'weekly',
      interval: 1,
      weekdays: { ...allDays, saturday: false, sunday: false },
    });
    const toggles = screen.getByRole('group', { name: 'On' }).querySelectorAll('button');
    expect([...toggles].map((b) => b.textContent?.trim())).toEqual(['M', 'T', 'W', 'T', 'F', 'S', 'S']);

    // Nothing keeps every day from going off.
    for (const day of ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday']) {
      await fireEvent.click(screen.getByRole('button', { name: day }));
    }
    expect(Object.values(last()!.weekdays!).some(Boolean)).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Sunday' }));
    expect(last()!.weekdays).toEqual({ ...allDays, monday: false, tuesday: false, wednesday: false, thursday: false, friday: false, saturday: false, sunday: true });
  });

  it('keeps chosen days when Weekly is chosen again, and leaves them out of other frequencies', async () => {
    const { last } = show({ weekdays: { ...allDays, monday: false, tuesday: false, wednesday: false, thursday: false, friday: false, saturday: true, sunday: false } });
    await fireEvent.click(radio('Weekly'));
    expect(last()!.weekdays!.saturday).toBe(true);
    expect(last()!.weekdays!.monday).toBe(false);
    await fireEvent.click(radio('Daily'));
    expect(last()).toEqual({ frequency: 'daily', interval: 1 });
  });

  it('Monthly sets the day of the month from the day field, 1 until it is changed', async () => {
    const { last } = show();
    await fireEvent.click(radio('Monthly'));
    expect(last()).toEqual({ frequency: 'monthly', interval: 1, monthlyType: { type: 'dayOfMonth', day: 1 } });
    const day = screen.getByLabelText('On day') as HTMLInputElement;
    await fireEvent.input(day, { target: { value: '15' } });
    expect(last()!.monthlyType).toEqual({ type: 'dayOfMonth', day: 15 });
    await fireEvent.input(day, { target: { value: '' } });
    expect(last()!.monthlyType).toEqual({ type: 'dayOfMonth', day: 1 });
    await fireEvent.input(day, { target: { value: '45' } });
    expect(last()!.monthlyType).toEqual({ type: 'dayOfMonth', day: 45 });
  });

  it('a day changed before Monthly is chosen again is the one sent', async () => {
    const { last } = show();
    await fireEvent.click(radio('Monthly'));
    await fireEvent.input(screen.getByLabelText('On day'), { target: { value: '20' } });
    await fireEvent.click(radio('Daily'));
    await fireEvent.click(radio('Monthly'));
    expect(last()!.monthlyType).toEqual({ type: 'dayOfMonth', day: 20 });
  });

  it.each([
    ['', 1],
    ['0', 1],
    ['2', 2],
    ['150', 150],
    ['-3', -3],
  ])('interval typed %j emits %d', async (typed, interval) => {
    const { last } = show({ interval: 2 });
    await fireEvent.input(intervalField(), { target: { value: typed } });
    expect(last()).toEqual({ frequency: 'daily', interval });
    expect(intervalField().value).toBe(typed);
  });

  it('the unit word follows the interval', async () => {
    show();
    await fireEvent.input(intervalField(), { target: { value: '3' } });
    expect(screen.getByText('days')).toBeTruthy();
    await fireEvent.click(radio('Monthly'));
    expect(screen.getByText('months')).toBeTruthy();
  });

  it('labels the presets and marks the pressed one', async () => {
    const { last } = show();
    const group = screen.getByRole('group', { name: 'Duration' });
    const presets = [...group.querySelectorAll('button')];
    expect(presets.map((b) => b.textContent?.trim())).toEqual(['15m', '25m', '30m', '45m', '1h', '1h 30m', 'Custom']);
    expect(presets.some((b) => b.getAttribute('aria-pressed') === 'true')).toBe(false);
    await fireEvent.click(screen.getByText('1h 30m'));
    expect(last()).toEqual({ frequency: 'daily', interval: 1, durationMinutes: 90 });
    expect(screen.getByText('1h 30m').getAttribute('aria-pressed')).toBe('true');
  });

  it('Custom clears the duration without emitting; typed minutes emit, capped at 480', async () => {
    const { onchange, last } = show();
    await fireEvent.click(screen.getByText('25m'));
    expect(onchange).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByText('Custom'));
    expect(onchange).toHaveBeenCalledTimes(1);
    expect(screen.getByText('25m').getAttribute('aria-pressed')).toBe('false');

    const field = screen.getByPlaceholderText('mins') as HTMLInputElement;
    expect(field.value).toBe('');
    expect(field.getAttribute('inputmode')).toBe('numeric');
    await fireEvent.input(field, { target: { value: 'x' } });
    expect(field.value).toBe('');
    expect(onchange).toHaveBeenCalledTimes(1);
    await fireEvent.input(field, { target: { value: '600' } });
    expect(last()).toEqual({ frequency: 'daily', interval: 1, durationMinutes: 480 });

    // A later change carries no duration until one is chosen again.
    await fireEvent.click(screen.getByText('15m'));
    await fireEvent.click(screen.getByText('Custom'));
    await fireEvent.input(intervalField(), { target: { value: '2' } });
    expect(last()).toEqual({ frequency: 'daily', interval: 2 });
  });

  it('a time of day joins the selection; cleared, it leaves it', async () => {
    const { last } = show();
    const time = screen.getByLabelText('Time') as HTMLInputElement;
    await fireEvent.focus(time);
    await fireEvent.input(time, { target: { value: '7:30' } });
    await fireEvent.blur(time);
    expect(last()).toEqual({ frequency: 'daily', interval: 1, timeOfDay: '07:30' });
    await fireEvent.focus(time);
    await fireEvent.input(time, { target: { value: '' } });
    await fireEvent.blur(time);
    expect(last()).toEqual({ frequency: 'daily', interval: 1 });
  });
});

describe('buildRecurringRequest', () => {
  const base: TaskRecord = {
    id: 't1',
    title: 'Stretch',
    status: 'inbox',
    createdAt: '2026-03-01T08:00:00+00:00',
  };

  it.each<[string, Partial<TaskRecord>, RecurrenceSelection, Record<string, unknown>]>([
    [
      'a daily rule from the selection',
      {},
      { frequency: 'daily', interval: 2, timeOfDay: '07:30', durationMinutes: 60 },
      { frequency: 'daily', interval: 2, timeOfDay: '07:30', durationMinutes: 60 },
    ],
    ['interval 0 becomes 1', {}, { frequency: 'daily', interval: 0 }, { frequency: 'daily', interval: 1 }],
    ['a negative interval passes', {}, { frequency: 'daily', interval: -3 }, { frequency: 'daily', interval: -3 }],
    [
      "the task's estimate wins over the chosen duration",
      { estimatedMinutes: 25 },
      { frequency: 'daily', interval: 1, durationMinutes: 60 },
      { frequency: 'daily', interval: 1, durationMinutes: 25 },
    ],
    [
      'an estimate of 0 leaves the chosen duration',
      { estimatedMinutes: 0 },
      { frequency: 'daily', interval: 1, durationMinutes: 45 },
      { frequency: 'daily', interval: 1, durationMinutes: 45 },
    ],
    [
      'weekdays, category, description and every tag, markers included',
      { description: 'Ten minutes', category: 'exercise', tags: ['__block_type_focus__', 'morning'] },
      { frequency: 'weekly', interval: 1, weekdays: { monday: true, tuesday: false, wednesday: true, thursday: false, friday: true, saturday: false, sunday: false } },
      {
        frequency: 'weekly',
        interval: 1,
        weekdays: { monday: true, tuesday: false, wednesday: true, thursday: false, friday: true, saturday: false, sunday: false },
        description: 'Ten minutes',
        category: 'exercise',
        tags: ['__block_type_focus__', 'morning'],
      },
    ],
    [
      'a monthly rule; no empty tags, no null description or category',
      { description: null, category: null, tags: [] },
      { frequency: 'monthly', interval: 1, monthlyType: { type: 'dayOfMonth', day: 45 } },
      { frequency: 'monthly', interval: 1, monthlyType: { type: 'dayOfMonth', day: 45 } },
    ],
  ])('%s', (_name, fields, selection, expected) => {
    const request = buildRecurringRequest({ ...base, ...fields }, selection, '2026-03-05');
    expect(request).toEqual({ title: 'Stretch', startDate: '2026-03-05', ...expected });
    expect(request).not.toHaveProperty('endDate');
    expect(request).not.toHaveProperty('endAfterCount');
  });
});
