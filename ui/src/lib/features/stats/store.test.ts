import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from '$lib/ipc/testing/fake-backend';
import { createStatsStore, DEFAULT_STATS, streakDays } from './store';

const ROW = {
  totalFocusMinutes: 320,
  tasksCompleted: 14,
  currentStreakDays: 3,
  longestStreakDays: 9,
  points: 460,
  lastActiveDate: '2026-03-05',
  level: 4,
  totalXp: 610,
  adjustGen: 2,
};

let errors: string[];

beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args.map(String).join(' ')));
});
afterEach(() => vi.restoreAllMocks());

describe('the statistics store', () => {
  it('starts at the defaults, without the keys only a load brings', () => {
    const value = get(createStatsStore({ invoke: fakeBackend().invoke }));
    expect(value).toEqual({
      totalFocusMinutes: 0,
      tasksCompleted: 0,
      currentStreakDays: 0,
      longestStreakDays: 0,
      points: 0,
      level: 1,
      totalXp: 0,
    });
    expect('lastActiveDate' in value || 'adjustGen' in value).toBe(false);
  });

  it('load and refresh replace the value whole, keys it does not know included', async () => {
    const backend = fakeBackend({ get_user_stats: () => ({ ...ROW, weeklyGoal: 5 }) });
    const store = createStatsStore({ invoke: backend.invoke });
    await store.load();
    expect(get(store)).toEqual({ ...ROW, weeklyGoal: 5 });
    backend.handle('get_user_stats', () => ({ points: 1 }));
    await store.refresh();
    expect(get(store)).toEqual({ points: 1 });
    expect(backend.callsOf('get_user_stats')).toEqual([{}, {}]);
  });

  it.each([
    ['fails', () => Promise.reject('database is locked'), 'Failed to load stats: database is locked'],
    ['answers null', () => null, 'Failed to load stats: Error: the reply is not a statistics record'],
    ['answers a list', () => [ROW], 'Failed to load stats: Error: the reply is not a statistics record'],
  ])('a load that %s keeps the last value and logs', async (_name, answer, line) => {
    const backend = fakeBackend({ get_user_stats: answer });
    const store = createStatsStore({ invoke: backend.invoke });
    await store.load();
    expect(get(store)).toEqual(DEFAULT_STATS);

    backend.handle('get_user_stats', () => ROW);
    await store.load();
    backend.handle('get_user_stats', answer);
    await store.load();
    expect(get(store)).toEqual(ROW);
    expect(errors).toEqual([line, line]);
  });

  it.each([
    [ROW, 3],
    [{ points: 2 }, 0],
    [{ currentStreakDays: 'many' }, 0],
    [null, 0],
  ])('streakDays of %j is %i', (stats, days) => {
    expect(streakDays(stats as never)).toBe(days);
  });
});
