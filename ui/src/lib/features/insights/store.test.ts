import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { days, hours, weekdays } from '$lib/features/insights/testing/rows';
import { fakeBackend, type CommandHandler } from '$lib/ipc/testing/fake-backend';
import { createInsightsStore } from './store';

const NOW = new Date(2026, 2, 10, 18, 0, 0);
const active = { focusMinutes: 30, tasksCompleted: 1, focusSessionsCount: 1 };
const TODAY_ROW = days({ focusMinutes: 25, tasksCompleted: 1, focusSessionsCount: 1, avgMood: 7 })[0];
const WEEK = days(active, active, active, active, active, active, active);

function backend(overrides: Record<string, CommandHandler> = {}) {
  return fakeBackend({
    aggregate_recent_metrics: () => 3,
    aggregate_daily_metrics: () => TODAY_ROW,
    get_daily_metrics: () => WEEK,
    get_hourly_productivity: () => hours({ 9: { tasksCompleted: 2 }, 10: { tasksCompleted: 2 } }),
    get_day_of_week_productivity: () => weekdays({}),
    get_data_day_count: () => 12,
    backfill_daily_metrics: () => 40,
    ...overrides,
  });
}

let logs: string[];
let errors: string[];

beforeEach(() => {
  logs = [];
  errors = [];
  vi.spyOn(console, 'log').mockImplementation((...a) => void logs.push(a.map(String).join(' ')));
  vi.spyOn(console, 'error').mockImplementation((...a) => void errors.push(a.map(String).join(' ')));
});
afterEach(() => vi.restoreAllMocks());

describe('the insights store', () => {
  it('aggregates first, then reads the last 30 days in parallel', async () => {
    const b = backend();
    const order: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    b.handle('aggregate_recent_metrics', async () => {
      order.push('recent');
      await held;
      return 3;
    });
    b.handle('aggregate_daily_metrics', () => (order.push('today'), TODAY_ROW));
    const store = createInsightsStore({ invoke: b.invoke, clock: () => NOW });

    const loading = store.load();
    expect(get(store).isLoading).toBe(true);
    await Promise.resolve();
    expect(b.calls.map((c) => c.cmd)).toEqual(['aggregate_recent_metrics']);
    release();
    await loading;

    const range = { startDate: '2026-02-08', endDate: '2026-03-10' };
    expect(order).toEqual(['recent', 'today']);
    expect(b.calls).toEqual([
      { cmd: 'aggregate_recent_metrics', args: { days: 30 } },
      { cmd: 'aggregate_daily_metrics', args: {} },
      { cmd: 'get_daily_metrics', args: range },
      { cmd: 'get_hourly_productivity', args: range },
      { cmd: 'get_day_of_week_productivity', args: range },
      { cmd: 'get_data_day_count', args: {} },
    ]);
  });

  it('sends the four reads before any of them answers', async () => {
    const b = backend();
    const pending: (() => void)[] = [];
    for (const cmd of ['get_daily_metrics', 'get_hourly_productivity', 'get_day_of_week_productivity']) {
      b.handle(cmd, () => new Promise((resolve) => pending.push(() => resolve([]))));
    }
    const store = createInsightsStore({ invoke: b.invoke, clock: () => NOW });
    const loading = store.load();
    await vi.waitFor(() => expect(b.calls).toHaveLength(6));
    pending.forEach((answer) => answer());
    await loading;
    expect(get(store).error).toBeNull();
  });

  it('holds the results, today and the derived views after a load', async () => {
    const store = createInsightsStore({ invoke: backend().invoke, clock: () => NOW });
    await store.load();
    const s = get(store);
    expect(s.todayStats).toEqual({
      focusMinutes: 25,
      tasksCompleted: 1,
      sessionsStarted: 1,
      avgMood: 7,
      avgEnergy: null,
    });
    expect(s.dailyMetrics).toEqual(WEEK);
    expect(s.hourlyData).toHaveLength(24);
    expect(s.dayOfWeekData).toHaveLength(7);
    expect(s.dataPointCount).toBe(12);
    expect(s.isLoading).toBe(false);
    expect(s.lastUpdated).toBe(NOW.toISOString());
    expect(s.insights.map((i) => i.insightType)).toEqual([
      'productivity_window',
      'consistency_streak',
      'focus_session_optimal',
    ]);
    expect(s.microInsights.map((c) => c.title)).toContain('This week');
    expect(get(store.microInsights)).toBe(s.microInsights);
    expect(get(store.todayStats)).toBe(s.todayStats);
    expect(get(store.topInsights)).toEqual(s.insights.slice(0, 3));
  });

  it.each([
    [0, false, 7],
    [6, false, 1],
    [7, true, 0],
    [30, true, 0],
  ])('with %i days of data: enough %s, %i days to go', async (n, enough, toGo) => {
    const store = createInsightsStore({
      invoke: backend({ get_data_day_count: () => n }).invoke,
      clock: () => NOW,
    });
    await store.load();
    expect([get(store.hasEnoughData), get(store.daysUntilFull)]).toEqual([enough, toGo]);
  });

  it('reads a today row of nulls as zeros and no averages', async () => {
    const nulls = { focusMinutes: null, tasksCompleted: null, focusSessionsCount: null, avgMood: null };
    const store = createInsightsStore({
      invoke: backend({ aggregate_daily_metrics: () => ({ date: '2026-03-10', ...nulls }) }).invoke,
      clock: () => NOW,
    });
    await store.load();
    expect(get(store).todayStats).toEqual({
      focusMinutes: 0,
      tasksCompleted: 0,
      sessionsStarted: 0,
      avgMood: null,
      avgEnergy: null,
    });
  });

  it.each([
    ['get_daily_metrics', 'database is locked', 'Failed to load insights'],
    ['aggregate_recent_metrics', 'Invalid date: premature end', 'Failed to load insights'],
    ['get_data_day_count', new Error('bridge closed'), 'bridge closed'],
  ])('a failing %s keeps the previous results', async (cmd, failure, error) => {
    const b = backend();
    const store = createInsightsStore({ invoke: b.invoke, clock: () => NOW });
    await store.load();
    const before = get(store);

    b.handle(cmd, () => Promise.reject(failure));
    await store.load();
    expect(get(store)).toEqual({ ...before, error });
    expect(errors).toEqual([`Failed to load insights: ${String(failure)}`]);

    b.handle(cmd, () => (cmd === 'get_daily_metrics' ? WEEK : 3));
    await store.load();
    expect(get(store).error).toBeNull();
  });

  it('backfills, logs the days and loads', async () => {
    const b = backend();
    const store = createInsightsStore({ invoke: b.invoke, clock: () => NOW });
    await store.backfill();
    expect(b.calls[0]).toEqual({ cmd: 'backfill_daily_metrics', args: {} });
    expect(b.calls.slice(1).map((c) => c.cmd)).toContain('get_daily_metrics');
    expect(logs).toEqual(['Backfilled 40 days of metrics']);
    expect(get(store)).toMatchObject({ isLoading: false, error: null, dataPointCount: 12 });
  });

  it('a failing backfill stops before the load and says so', async () => {
    const b = backend({ backfill_daily_metrics: () => Promise.reject('disk full') });
    const store = createInsightsStore({ invoke: b.invoke, clock: () => NOW });
    await store.backfill();
    expect(b.calls.map((c) => c.cmd)).toEqual(['backfill_daily_metrics']);
    expect(get(store)).toMatchObject({ isLoading: false, error: 'Failed to backfill metrics' });
    expect(errors).toEqual(['Failed to backfill metrics: disk full']);
  });

  it('reset returns to the first value; refresh loads again', async () => {
    const b = backend();
    const store = createInsightsStore({ invoke: b.invoke, clock: () => NOW });
    const first = get(store);
    await store.refresh();
    expect(get(store).insights.length).toBeGreaterThan(0);
    store.reset();
    expect(get(store)).toEqual(first);
    expect(b.callsOf('get_daily_metrics')).toHaveLength(1);
  });

  it('reads a reply that is not a list as no rows', async () => {
    const store = createInsightsStore({
      invoke: backend({ get_daily_metrics: () => null, get_hourly_productivity: () => ({}) }).invoke,
      clock: () => NOW,
    });
    await store.load();
    expect(get(store)).toMatchObject({ dailyMetrics: [], hourlyData: [], insights: [], error: null });
  });
});
