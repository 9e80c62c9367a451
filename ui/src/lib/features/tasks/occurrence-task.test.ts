import { writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createOccurrenceStore, createRecurringTaskStore } from '$lib/features/recurring/store';
import { createTaskStore } from '$lib/features/tasks/store';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { materializeOccurrence, occurrenceStart, occurrenceTaskRequest } from './occurrence-task';

const occurrence = (extra: Partial<TaskOccurrence> = {}): TaskOccurrence => ({
  id: 'occ-1',
  recurrenceId: 'rule-1',
  scheduledDate: '2026-03-05',
  scheduledTime: '09:30',
  status: 'pending',
  ...extra,
});

const recurring = (
  rule: Partial<RecurringTask['rule']> = {},
  template: Partial<TaskRecord> = {},
): RecurringTask => ({
  rule: {
    id: 'rule-1',
    taskTemplateId: 'tpl-1',
    frequency: 'daily',
    interval: 1,
    startDate: '2026-03-01',
    createdAt: '2026-03-01T08:00:00Z',
    isActive: true,
    ...rule,
  },
  template: { id: 'tpl-1', title: 'Stretch', status: 'template', createdAt: '2026-03-01T08:00:00Z', ...template },
});

describe('occurrenceStart', () => {
  it.each([
    ['date and time', { scheduledTime: '09:30' }, new Date(2026, 2, 5, 9, 30)],
    ['time with seconds', { scheduledTime: '09:30:00' }, new Date(2026, 2, 5, 9, 30)],
    ['no time', { scheduledTime: null }, null],
    ['a day the month lacks', { scheduledDate: '2026-02-31' }, null],
    ['an hour past the day', { scheduledTime: '24:00' }, null],
    ['a date that is no date', { scheduledDate: 'tomorrow' }, null],
  ])('%s', (_name, extra, expected) => {
    expect(occurrenceStart(occurrence(extra as Partial<TaskOccurrence>))).toEqual(expected);
  });
});

describe('occurrenceTaskRequest', () => {
  it.each([
    ['the rule duration first', { durationMinutes: 45 }, { estimatedMinutes: 20 }, 45],
    ['then the template estimate', { durationMinutes: null }, { estimatedMinutes: 20 }, 20],
    ['else 30', {}, {}, 30],
  ])('the estimate: %s', (_name, rule, template, minutes) => {
    expect(occurrenceTaskRequest(occurrence(), recurring(rule, template))?.estimatedMinutes).toBe(minutes);
  });

  it('takes the template text, the local start and the tags but the recurring marker', () => {
    const request = occurrenceTaskRequest(
      occurrence(),
      recurring({}, { description: 'Five minutes', tags: ['__recurring', 'health'] }),
    );
    expect(request).toEqual({
      title: 'Stretch',
      description: 'Five minutes',
      estimatedMinutes: 30,
      scheduledStart: new Date(2026, 2, 5, 9, 30).toISOString(),
      tags: ['health'],
    });
  });

  it('leaves out the tags when only the marker was there, and an empty description', () => {
    const request = occurrenceTaskRequest(
      occurrence(),
      recurring({}, { tags: ['__recurring'], description: '' }),
    );
    expect(request).not.toHaveProperty('tags');
    expect(request).not.toHaveProperty('description');
  });

  it('makes no request for an occurrence without a readable start', () => {
    expect(occurrenceTaskRequest(occurrence({ scheduledDate: '2026-02-30' }), recurring())).toBeNull();
    expect(occurrenceTaskRequest(occurrence({ scheduledTime: null }), recurring())).toBeNull();
  });
});

describe('materializeOccurrence', () => {
  function world(created: unknown = { id: 'task-9', title: 'Stretch', status: 'inbox', createdAt: 'x' }) {
    const calls: unknown[][] = [];
    const deps = {
      occurrences: writable([occurrence()]),
      recurring: writable([recurring()]),
      createTask: (request: unknown) => (calls.push(['create', request]), Promise.resolve(created)),
      updateTask: (id: string, changes: unknown) => (calls.push(['update', id, changes]), Promise.resolve(null)),
      completeOccurrence: (id: string, award: boolean) => (calls.push(['complete', id, award]), Promise.resolve(null)),
      now: () => new Date(2026, 2, 5, 9),
    };
    return { deps, calls };
  }

  it('creates the task, schedules it and completes the occurrence without its points', async () => {
    const { deps, calls } = world();
    const task = await materializeOccurrence('occ-1', deps);
    expect(task).toMatchObject({ id: 'task-9', status: 'scheduled' });
    expect(calls.map((c) => c[0])).toEqual(['create', 'update', 'complete']);
    expect(calls[1]).toEqual(['update', 'task-9', { status: 'scheduled' }]);
    expect(calls[2]).toEqual(['complete', 'occ-1', false]);
  });

  it.each([
    ['an unknown occurrence', 'occ-x', undefined],
    ['a failed creation', 'occ-1', null],
  ])('%s makes nothing and completes nothing', async (_name, id, created) => {
    const { deps, calls } = world(created);
    expect(await materializeOccurrence(id, deps)).toBeNull();
    expect(calls.filter((c) => c[0] === 'complete')).toEqual([]);
  });

  it.each([
    ['of another day', { scheduledDate: '2026-03-06' }],
    ['without a readable time', { scheduledTime: '9 o clock' }],
  ])('an occurrence %s makes nothing', async (_name, extra) => {
    const { deps, calls } = world();
    deps.occurrences.set([occurrence(extra as Partial<TaskOccurrence>)]);
    expect(await materializeOccurrence('occ-1', deps)).toBeNull();
    expect(calls).toEqual([]);
  });

  it('an occurrence whose rule is not loaded makes nothing', async () => {
    const { deps, calls } = world();
    deps.recurring.set([]);
    expect(await materializeOccurrence('occ-1', deps)).toBeNull();
    expect(calls).toEqual([]);
  });
});

describe('materializeOccurrence through the stores', () => {
  afterEach(() => {
    FakeBridge.uninstall();
    vi.useRealTimers();
  });

  it('an occurrence whose template carries only the recurring marker becomes an untagged task, then a completion without points', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 5, 9) });
    const bridge = installFakeBridge({
      handlers: {
        get_recurring_occurrences: () => [occurrence()],
        get_recurring_tasks: () => [recurring({}, { tags: ['__recurring'] })],
        create_task: (a) => ({ id: 'task-9', status: 'inbox', createdAt: 'x', ...(a.request as object) }),
        update_task: (a) => ({ id: a.id, title: 'Stretch', status: 'scheduled', createdAt: 'x' }),
        complete_occurrence: (a) => ({ ...occurrence(), id: a.id, status: 'completed' }),
      },
    });
    const tasks = createTaskStore({ broadcast: () => Promise.resolve() });
    const occurrences = createOccurrenceStore();
    const recurringTasks = createRecurringTaskStore({ occurrences });
    await occurrences.load('2026-03-05', '2026-03-12');
    await recurringTasks.load();
    const made = await materializeOccurrence('occ-1', {
      occurrences,
      recurring: recurringTasks,
      createTask: (request) => tasks.create(request),
      updateTask: (id, changes) => tasks.update(id, changes),
      completeOccurrence: (id, award) => occurrences.complete(id, award),
    });
    expect(made).toMatchObject({ id: 'task-9', status: 'scheduled' });
    expect(bridge.calls.map((c) => c.cmd).slice(-3)).toEqual(['create_task', 'update_task', 'complete_occurrence']);
    expect(bridge.callsOf('create_task')).toEqual([
      {
        request: {
          title: 'Stretch',
          estimatedMinutes: 30,
          scheduledStart: new Date(2026, 2, 5, 9, 30).toISOString(),
        },
      },
    ]);
    expect(bridge.callsOf('update_task')).toEqual([{ id: 'task-9', request: { status: 'scheduled' } }]);
    expect(bridge.callsOf('complete_occurrence')).toEqual([{ id: 'occ-1', award: false }]);
  });
});
