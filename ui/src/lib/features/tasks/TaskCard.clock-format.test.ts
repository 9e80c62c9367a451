// A card's schedule text reads the clock format alone: the settings' periodic reload, or a change
// of any other setting, leaves every card's schedule as it is, not recomputed.
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import { createCelebrationStore } from '$lib/features/celebration/store';
import { createOccurrenceStore, createRecurringTaskStore } from '$lib/features/recurring/store';
import { createStatsStore } from '$lib/features/stats/store';
import { createBlockTypeStore } from '$lib/features/tasks/block-types';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { createTaskStore } from '$lib/features/tasks/store';
import { defaultInvoker } from '$lib/ipc/invoker';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import type { Settings } from '$lib/features/settings/types';
import type { CardStores } from './card';
import TaskCard from './TaskCard.svelte';

const schedules = vi.hoisted(() => ({ count: 0 }));
vi.mock('./card', async (importOriginal) => {
  const original = await importOriginal<typeof import('./card')>();
  return {
    ...original,
    scheduleText: (...args: Parameters<typeof original.scheduleText>) => {
      schedules.count += 1;
      return original.scheduleText(...args);
    },
  };
});

let answer: Settings;

function cardStores(): CardStores {
  const occurrences = createOccurrenceStore();
  return {
    tasks: createTaskStore(),
    stats: createStatsStore(),
    celebration: createCelebrationStore({ rng: () => 0, audio: () => { throw new Error('silent'); }, confetti: () => {} }),
    recurring: createRecurringTaskStore({ occurrences }),
    occurrences,
    blockTypes: createBlockTypeStore({ storage: null }),
    notify: () => {},
    call: defaultInvoker,
    clock: () => new Date(2026, 2, 5, 10, 0),
  };
}

const task: TaskRecord = {
  id: 't1',
  title: 'Write the report',
  status: 'scheduled',
  createdAt: '2026-03-01T08:00:00+00:00',
  scheduledStart: new Date(2026, 2, 5, 14, 0).toISOString(),
  estimatedMinutes: 45,
};

beforeEach(async () => {
  answer = { ...structuredClone(DEFAULT_SETTINGS), use24HourTime: true };
  installFakeBridge({
    handlers: {
      get_settings: () => structuredClone(answer),
      get_task_with_subtasks: () => ({ ...task, subtasks: [], subtaskProgress: { total: 0, completed: 0, percentage: 0 } }),
    },
  });
  await settingsStore.load();
});
afterEach(() => {
  FakeBridge.uninstall();
});

describe("a card's schedule and the settings", () => {
  it.each([
    { name: 'an unchanged reload', change: {}, range: '14:00 to 14:45', recomputed: false },
    { name: 'another theme', change: { theme: 'dark' }, range: '14:00 to 14:45', recomputed: false },
    { name: 'another block type', change: { customBlockTypes: [{ id: 'b', name: 'Admin', color: '#ffffff', tagName: '__block_type_b__', isDefault: false, multiplier: 1 }] }, range: '14:00 to 14:45', recomputed: false },
    { name: 'the 12-hour clock', change: { use24HourTime: false }, range: '2:00 PM to 2:45 PM', recomputed: true },
  ])('after $name the card shows $range, recomputed: $recomputed', async ({ change, range, recomputed }) => {
    const { container } = render(TaskCard, { task, stores: cardStores() });
    await tick();
    expect(container.querySelector('.range')?.textContent).toBe('14:00 to 14:45');
    const before = schedules.count;

    answer = { ...answer, ...change } as Settings;
    await settingsStore.load();
    await tick();

    expect(container.querySelector('.range')?.textContent?.replace(/\u202f/g, ' ')).toBe(range);
    expect(schedules.count > before).toBe(recomputed);
  });
});
