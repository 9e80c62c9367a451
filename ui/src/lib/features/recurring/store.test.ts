import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { todayLocalDate } from '$lib/util/time';
import {
  createOccurrenceStore,
  createRecurringTaskStore,
  occurrenceWindow,
  type OccurrenceStore,
  type RecurringTaskStore,
} from './store';

// Local dates relative to the clock, so the cases read the same in every zone the suite runs in.
let now: Date;
const dayAfter = (days: number): string => {
  const at = new Date(now);
  at.setDate(at.getDate() + days);
  return todayLocalDate(at);
};

const occurrence = (id: string, rule: string, inDays: number, status = 'pending'): TaskOccurrence => ({
  id,
  recurrenceId: rule,
  scheduledDate: dayAfter(inDays),
  status,
});

const recurring = (ruleId: string): RecurringTask => ({
  rule: {
    id: ruleId,
    taskTemplateId: `t-${ruleId}`,
    frequency: 'daily',
    interval: 1,
    startDate: '2026-03-01',
    createdAt: '2026-03-01T08:00:00+00:00',
    isActive: true,
  },
  template: { id: `t-${ruleId}`, title: 'Water the plants', status: 'inbox', createdAt: '2026-03-01T08:00:00+00:00' },
});

let bridge: FakeBridge;
let occurrences: OccurrenceStore;
let rules: RecurringTaskStore;
let errors: string[];

function setup(handlers: Record<string, CommandHandler> = {}) {
  bridge = installFakeBridge({ handlers });
  occurrences = createOccurrenceStore({ clock: () => now });
  rules = createRecurringTaskStore({ occurrences });
}

const ids = (list: { id: string }[]) => list.map((o) => o.id);

beforeEach(() => {
  // 23:30 local: a window counted in 24-hour steps and one counted in calendar days part here
  // when a daylight-saving change falls inside.
  now = new Date(2026, 2, 22, 23, 30);
  vi.useFakeTimers({ now });
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args.map(String).join(' ')));
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('occurrenceWindow', () => {
  it('runs from the local date to that of now plus n times 24 hours', () => {
    const plus = (hours: number) => todayLocalDate(new Date(now.getTime() + hours * 3600 * 1000));
    expect(occurrenceWindow(7, now)).toEqual({ start: todayLocalDate(now), end: plus(7 * 24) });
    expect(occurrenceWindow(30, now)).toEqual({ start: todayLocalDate(now), end: plus(30 * 24) });
    // In Berlin the clocks go forward on 29 March: a week of 24-hour steps from 23:30 on the
    // 22nd ends at 00:30 on the 30th, not on the 29th as seven calendar days would.
    if (Intl.DateTimeFormat().resolvedOptions().timeZone === 'Europe/Berlin') {
      expect(occurrenceWindow(7, now)).toEqual({ start: '2026-03-22', end: '2026-03-30' });
    }
  });

  it('takes the start from the local date, not the UTC one', () => {
    const early = new Date(2026, 2, 22, 0, 30);
    expect(occurrenceWindow(1, early).start).toBe('2026-03-22');
  });
});

describe('the occurrence store', () => {
  // Dated from the clock, so built once it is set.
  let WINDOW: TaskOccurrence[];
  beforeEach(() => {
    WINDOW = [
      occurrence('today-a', 'r1', 0),
      occurrence('today-done', 'r1', 0, 'completed'),
      occurrence('today-b', 'r2', 0),
      occurrence('tomorrow', 'r1', 1),
      occurrence('in-seven', 'r2', 7),
      occurrence('skipped-later', 'r1', 3, 'skipped'),
    ];
  });

  it("loads one window and derives today's, today's pending and the upcoming pending ones", async () => {
    setup({ get_recurring_occurrences: () => WINDOW });
    const { start, end } = occurrenceWindow(7, now);
    await occurrences.load(start, end);
    expect(bridge.callsOf('get_recurring_occurrences')).toEqual([{ start, end }]);
    expect(ids(get(occurrences.todaysOccurrences))).toEqual(['today-a', 'today-done', 'today-b']);
    expect(ids(get(occurrences.todaysPending))).toEqual(['today-a', 'today-b']);
    expect(ids(get(occurrences.upcomingPending))).toEqual(['tomorrow', 'in-seven']);
  });

  it("the week's pending ones are those of the seven dates after today, as the week view lists them", async () => {
    setup({
      get_recurring_occurrences: () => [
        ...WINDOW,
        occurrence('in-eight', 'r1', 8),
        occurrence('in-three-done', 'r2', 3, 'completed'),
      ],
    });
    await occurrences.load('a', 'b');
    expect(ids(get(occurrences.weekPending))).toEqual(['tomorrow', 'in-seven']);
    expect(ids(get(occurrences.upcomingPending))).toContain('in-eight');
  });

  it('a 7-day window yields upcoming occurrences of at most the next seven days; a new load replaces it', async () => {
    const thirty = [...WINDOW, occurrence('in-twenty', 'r1', 20)];
    // The fake answers like the back end: only what lies inside the asked range.
    setup({
      get_recurring_occurrences: ({ start, end }) =>
        thirty.filter((o) => o.scheduledDate >= String(start) && o.scheduledDate <= String(end)),
    });
    const thirtyDays = occurrenceWindow(30, now);
    await occurrences.load(thirtyDays.start, thirtyDays.end);
    expect(ids(get(occurrences.upcomingPending))).toContain('in-twenty');

    const week = occurrenceWindow(7, now);
    await occurrences.load(week.start, week.end);
    const upcoming = get(occurrences.upcomingPending);
    expect(ids(upcoming)).toEqual(['tomorrow', 'in-seven']);
    expect(upcoming.every((o) => o.scheduledDate <= week.end)).toBe(true);
  });

  it('"today" follows the clock at the moment the list changes', async () => {
    setup({ get_recurring_occurrences: () => WINDOW });
    await occurrences.load('a', 'b');
    now = new Date(now.getTime() + 24 * 3600 * 1000);
    await occurrences.load('a', 'b');
    expect(ids(get(occurrences.todaysOccurrences))).toEqual(['tomorrow']);
  });

  it.each([
    ['complete', undefined, { id: 'today-a' }],
    ['complete', false, { id: 'today-a', award: false }],
    ['skip', undefined, { id: 'today-a' }],
    ['skip', 'too tired', { id: 'today-a', reason: 'too tired' }],
  ] as const)('%s with %s sends %j and replaces the one record', async (op, extra, sent) => {
    const status = op === 'complete' ? 'completed' : 'skipped';
    const command = op === 'complete' ? 'complete_occurrence' : 'skip_occurrence';
    setup({
      get_recurring_occurrences: () => WINDOW,
      [command]: ({ id }) => ({ ...WINDOW.find((o) => o.id === id), status }),
    });
    await occurrences.load('a', 'b');
    const result =
      op === 'complete'
        ? await occurrences.complete('today-a', extra as boolean | undefined)
        : await occurrences.skip('today-a', extra as string | undefined);
    expect(result?.status).toBe(status);
    const calls = bridge.callsOf(command);
    expect(calls).toEqual([sent]);
    expect(Object.keys(calls[0])).toEqual(Object.keys(sent));
    expect(get(occurrences).find((o) => o.id === 'today-a')?.status).toBe(status);
    expect(ids(get(occurrences))).toEqual(ids(WINDOW));
    expect(ids(get(occurrences.todaysPending))).toEqual(['today-b']);
  });

  it.each([
    ['load', (s: OccurrenceStore) => s.load('a', 'b'), 'get_recurring_occurrences', undefined, 'Failed to load occurrences:'],
    ['complete', (s: OccurrenceStore) => s.complete('today-a'), 'complete_occurrence', null, 'Failed to complete occurrence:'],
    ['skip', (s: OccurrenceStore) => s.skip('today-a'), 'skip_occurrence', null, 'Failed to skip occurrence:'],
  ] as const)('a failed %s keeps the list, logs one line and resolves', async (_name, op, command, result, line) => {
    let fail = false;
    setup({
      get_recurring_occurrences: () => (fail ? Promise.reject('database locked') : WINDOW),
      complete_occurrence: () => Promise.reject('Occurrence not found'),
      skip_occurrence: () => Promise.reject('Occurrence not found'),
    });
    await occurrences.load('a', 'b');
    fail = true;
    await expect(op(occurrences)).resolves.toBe(result);
    expect(bridge.callsOf(command).length).toBeGreaterThan(0);
    expect(get(occurrences)).toEqual(WINDOW);
    expect(errors).toHaveLength(1);
    expect(errors[0].startsWith(line)).toBe(true);
  });

  it('a reply that is not a list is a failed load', async () => {
    setup({ get_recurring_occurrences: () => ({ rows: [] }) });
    await occurrences.load('a', 'b');
    expect(get(occurrences)).toEqual([]);
    expect(errors[0]).toMatch(/^Failed to load occurrences:/);
  });
});

describe('the recurring task store', () => {
  it('loads active rules by default and all of them when asked', async () => {
    setup({ get_recurring_tasks: () => [recurring('r1'), recurring('r2')] });
    await rules.load();
    await rules.load(false);
    expect(bridge.callsOf('get_recurring_tasks')).toEqual([{ activeOnly: true }, { activeOnly: false }]);
    expect(get(rules).map((r) => r.rule.id)).toEqual(['r1', 'r2']);
  });

  it('puts a created recurring task first and returns it; a failure returns null', async () => {
    let fail = false;
    setup({
      get_recurring_tasks: () => [recurring('r1')],
      create_recurring_task: () => (fail ? Promise.reject('no such category') : recurring('new')),
    });
    await rules.load();
    const request = { title: 'Stretch', frequency: 'daily', startDate: '2026-03-22' } as const;
    expect((await rules.create(request))?.rule.id).toBe('new');
    expect(bridge.callsOf('create_recurring_task')).toEqual([{ request }]);
    expect(get(rules).map((r) => r.rule.id)).toEqual(['new', 'r1']);

    fail = true;
    expect(await rules.create(request)).toBeNull();
    expect(get(rules).map((r) => r.rule.id)).toEqual(['new', 'r1']);
    expect(errors).toEqual(['Failed to create recurring task: no such category']);
  });

  it("deleting drops that rule's pending occurrences at once; its completed and skipped ones stay", async () => {
    const window = [
      occurrence('r1-today', 'r1', 0),
      occurrence('r1-done', 'r1', 0, 'completed'),
      occurrence('r1-later', 'r1', 2),
      occurrence('r1-skipped', 'r1', 3, 'skipped'),
      occurrence('r2-today', 'r2', 0),
      occurrence('r2-later', 'r2', 2),
    ];
    setup({
      get_recurring_tasks: () => [recurring('r1'), recurring('r2')],
      get_recurring_occurrences: () => window,
      delete_recurring_task: () => null,
    });
    await rules.load();
    await occurrences.load('a', 'b');
    const today = occurrences.todaysPending;
    const upcoming = occurrences.upcomingPending;
    const seen: string[][] = [];
    const stop = today.subscribe((list) => seen.push(ids(list)));

    expect(await rules.delete('r1')).toBe(true);
    stop();
    expect(bridge.callsOf('delete_recurring_task')).toEqual([{ id: 'r1' }]);
    expect(get(rules).map((r) => r.rule.id)).toEqual(['r2']);
    expect(seen.at(-1)).toEqual(['r2-today']);
    expect(ids(get(upcoming))).toEqual(['r2-later']);
    expect(ids(get(occurrences))).toEqual(['r1-done', 'r1-skipped', 'r2-today', 'r2-later']);
    expect(bridge.callsOf('get_recurring_occurrences')).toHaveLength(1);
  });

  it('a failed delete keeps the rule and its occurrences and returns false', async () => {
    setup({
      get_recurring_tasks: () => [recurring('r1')],
      get_recurring_occurrences: () => [occurrence('r1-today', 'r1', 0)],
      delete_recurring_task: () => Promise.reject('database locked'),
    });
    await rules.load();
    await occurrences.load('a', 'b');
    expect(await rules.delete('r1')).toBe(false);
    expect(get(rules)).toHaveLength(1);
    expect(ids(get(occurrences.todaysPending))).toEqual(['r1-today']);
    expect(errors).toEqual(['Failed to delete recurring task: database locked']);
  });

  it('a failed load keeps the previous list', async () => {
    let fail = false;
    setup({ get_recurring_tasks: () => (fail ? Promise.reject('database locked') : [recurring('r1')]) });
    await rules.load();
    fail = true;
    await expect(rules.load()).resolves.toBeUndefined();
    expect(get(rules).map((r) => r.rule.id)).toEqual(['r1']);
    expect(errors).toEqual(['Failed to load recurring tasks: database locked']);
  });
});
