// The occurrence card over the real occurrence and recurring stores, the back end a fake bridge.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import { task } from '$lib/frame/testing/task';
import type { TaskOccurrence } from '$lib/features/recurring/commands';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { createOccurrenceStore, createRecurringTaskStore } from '$lib/features/recurring/store';
import OccurrenceCard from './OccurrenceCard.svelte';
import type { OccurrenceCardStores } from './occurrence-card';

const occurrence: TaskOccurrence = {
  id: 'o1', recurrenceId: 'r1', scheduledDate: '2025-12-15', scheduledTime: '07:30:00', status: 'pending',
};
const rule = { id: 'r1' };
const template = task({ id: 'tpl', title: 'Morning stretch', category: 'exercise', description: 'Ten minutes', tags: ['__recurring'] });

let notified: string[];
let celebrated: unknown[][];
let refreshed: number;

async function show(handlers: Record<string, CommandHandler>, shown: TaskOccurrence = occurrence) {
  const bridge = installFakeBridge({
    handlers: {
      get_settings: () => ({ ...DEFAULT_SETTINGS, use24HourTime: false }),
      get_recurring_tasks: () => [{ rule, template }],
      get_recurring_occurrences: () => [shown],
      ...handlers,
    },
  });
  await settingsStore.load();
  const occurrences = createOccurrenceStore();
  await occurrences.load('2025-12-15', '2025-12-22');
  const recurring = createRecurringTaskStore({ occurrences });
  await recurring.load();
  notified = [];
  celebrated = [];
  refreshed = 0;
  const stores: OccurrenceCardStores = {
    occurrences,
    recurring,
    celebration: { celebrate: (...args) => void celebrated.push(args) },
    stats: { refresh: async () => void (refreshed += 1) },
    notify: (action) => void notified.push(action),
  };
  render(OccurrenceCard, { props: { occurrence: shown, stores } });
  return bridge;
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const fail = () => Promise.reject('database is locked');

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2025, 11, 15, 10, 0) });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('an occurrence card', () => {
  it("shows its template's title and time, and celebrates a completion", async () => {
    await show({ complete_occurrence: () => ({ ...occurrence, status: 'completed' }) });
    expect(screen.getByText('Morning stretch')).toBeTruthy();
    expect(screen.getByText('7:30 AM')).toBeTruthy();
    expect(screen.getByText('Pending')).toBeTruthy();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Mark complete' }));
    await flush();
    expect(celebrated).toEqual([['task', 10]]);
    expect(refreshed).toBe(1);
    expect(notified).toEqual([]);
  });

  it.each<[string, Record<string, CommandHandler>, (() => Promise<unknown>)[], string]>([
    ['a failed completion', { complete_occurrence: fail }, [() => fireEvent.click(screen.getByRole('checkbox'))], 'complete task'],
    [
      'a failed skip',
      { skip_occurrence: fail },
      [
        () => fireEvent.click(screen.getByRole('button', { name: 'Skip this occurrence' })),
        () => fireEvent.click(screen.getByRole('button', { name: 'Skip' })),
      ],
      'skip task',
    ],
    [
      'a failed "Just today"',
      { skip_occurrence: fail },
      [
        () => fireEvent.click(screen.getByRole('button', { name: 'Delete options' })),
        () => fireEvent.click(screen.getByRole('button', { name: 'Just today' })),
      ],
      'skip task',
    ],
    [
      'a failed "Stop repeating"',
      { delete_recurring_task: fail },
      [
        () => fireEvent.click(screen.getByRole('button', { name: 'Delete options' })),
        () => fireEvent.click(screen.getByRole('button', { name: /Stop repeating/ })),
      ],
      'delete recurring task',
    ],
  ])('%s raises its toast and no celebration', async (_, handlers, steps, action) => {
    await show(handlers);
    for (const step of steps) await step();
    await flush();
    expect(notified).toEqual([action]);
    expect(celebrated).toEqual([]);
  });

  it('skips with the reason typed and shows it once skipped', async () => {
    const bridge = await show({ skip_occurrence: ({ reason }) => ({ ...occurrence, status: 'skipped', skippedReason: reason }) });
    await fireEvent.click(screen.getByRole('button', { name: 'Skip this occurrence' }));
    await fireEvent.input(screen.getByPlaceholderText('e.g., Not feeling it today'), { target: { value: ' Rainy ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    await flush();
    expect(bridge.callsOf('skip_occurrence')).toEqual([{ id: 'o1', reason: 'Rainy' }]);
    expect(screen.queryByPlaceholderText('e.g., Not feeling it today')).toBeNull();
  });
});
