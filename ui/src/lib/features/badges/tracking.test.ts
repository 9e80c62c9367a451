import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { fakeBackend } from '$lib/ipc/testing/fake-backend';
import { createBadgeTrackingStore } from './tracking';
import { createProgressionStore, defaultRecord } from '../progression/store';

function stores(now: Date, stored: Record<string, unknown> = {}) {
  const backend = fakeBackend({
    get_progression: () => JSON.stringify({ ...defaultRecord(now, () => 0.99), ...stored }),
    save_progression: () => null,
  });
  let clock = now;
  const progression = createProgressionStore({ call: backend.invoke, clock: () => clock, rng: () => 0.99 });
  const tracking = createBadgeTrackingStore({ progression, clock: () => clock });
  return { progression, tracking, setClock: (d: Date) => (clock = d) };
}

describe('the badge tracking store', () => {
  it('reads missing or mistyped fields of the record as their defaults', async () => {
    const { progression, tracking } = stores(new Date(2026, 2, 5, 10), {
      creativeMinutes: 'lots',
      activeDates: ['2026-03-01', 7],
      hasEarlySession: 1,
    });
    await progression.ready;
    expect(get(tracking)).toEqual({
      breakSessionsCompleted: 0,
      creativeMinutes: 0,
      daysActive: 0,
      activeDates: ['2026-03-01'],
      hasEarlySession: false,
      hasNightSession: false,
      deepFocusMinutes: 0,
    });
  });

  it('adds rest sessions, creative minutes and the calendar date of each completion', async () => {
    vi.useFakeTimers();
    // 02:45 belongs to the 4th as a logical day, but the badge days are calendar dates.
    const { progression, tracking, setClock } = stores(new Date(2026, 2, 5, 2, 45));
    await progression.ready;
    tracking.trackSessionComplete(58, 'Creative');
    tracking.trackSessionComplete(20, 'rest');
    setClock(new Date(2026, 2, 5, 22, 10));
    tracking.trackSessionComplete(30, null);
    setClock(new Date(2026, 2, 6, 12));
    tracking.markActiveToday();
    expect(get(tracking)).toMatchObject({
      breakSessionsCompleted: 1,
      creativeMinutes: 58,
      activeDates: ['2026-03-05', '2026-03-06'],
      daysActive: 2,
      hasEarlySession: true,
      hasNightSession: true,
    });
    vi.useRealTimers();
  });
});
