import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { createBadgeTrackingStore } from '$lib/features/badges/tracking';
import { createProgressionStore, defaultRecord, type ProgressionStore } from '$lib/features/progression/store';
import { BADGES, cabinet, progressText, type BadgeMetrics } from './catalogue';
import { badgeMetrics, createRecounter, NOTHING_RECOUNTED, recount } from './metrics';
import TrophyCabinet from './TrophyCabinet.svelte';

// 10:00 on Thursday 5 March 2026, local time.
const NOW = new Date(2026, 2, 5, 10, 0);
const local = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute).toISOString();

const NONE: BadgeMetrics = {
  totalFocusMinutes: 0,
  tasksCompleted: 0,
  longestStreak: 0,
  level: 1,
  earlySession: false,
  nightSession: false,
  restSessions: 0,
  creativeMinutes: 0,
  daysActive: 0,
};
const badge = (id: string) => BADGES.find((b) => b.id === id)!;

describe('the catalogue', () => {
  it('lists 22 badges with their tier bonuses, six one-time ones first', () => {
    expect(BADGES).toHaveLength(22);
    expect(BADGES.slice(0, 6).every((b) => b.tier === 'one-time' && b.xpBonus === 10)).toBe(true);
    expect(BADGES.filter((b) => b.name === 'Hours That Add Up').map((b) => [b.tier, b.xpBonus])).toEqual([
      ['bronze', 10],
      ['silver', 25],
      ['gold', 50],
      ['platinum', 100],
    ]);
  });

  it.each([
    ['focus-flow-bronze', { totalFocusMinutes: 599 }, '9h / 10h'],
    ['focus-flow-silver', { totalFocusMinutes: 600 }, '10h / 50h'],
    ['focus-flow-bronze', { totalFocusMinutes: 5000 }, '10h / 10h'],
    ['consistency-king-bronze', { longestStreak: 3 }, '3d / 7d'],
    ['growth-guru', { daysActive: 12 }, '12d / 30d'],
    ['creative-spark', { creativeMinutes: 58 }, '58 / 300'],
    ['break-master', { restSessions: 4 }, '4 / 10'],
    ['level-up-silver', { level: 12 }, '12 / 25'],
  ] as const)('%s with %o reads "%s"', (id, metrics, text) => {
    const b = badge(id);
    expect(progressText(b, b.progress!({ ...NONE, ...metrics }))).toBe(text);
  });

  it('shows a family by its first tier not met, platinum once all are, with the highest met tier', () => {
    const family = (m: Partial<BadgeMetrics>) =>
      cabinet({ ...NONE, ...m }).milestones.find((f) => f.name === 'One at a Time')!;
    expect(family({ tasksCompleted: 0 })).toMatchObject({ highestTier: null, displayBadge: { id: 'task-titan-bronze' } });
    expect(family({ tasksCompleted: 120 })).toMatchObject({ highestTier: 'silver', displayBadge: { id: 'task-titan-gold' } });
    expect(family({ tasksCompleted: 2000 })).toMatchObject({ highestTier: 'platinum', displayBadge: { id: 'task-titan-platinum' } });
    expect(cabinet(NONE).milestones.map((f) => f.name)).toEqual([
      'Hours That Add Up',
      'One at a Time',
      'Showing Up',
      'Growing Into It',
    ]);
  });
});

describe('the recount', () => {
  const session = (over: Partial<FocusSessionRecord>): FocusSessionRecord => ({
    id: 's',
    startedAt: local(4, 12),
    endedAt: local(4, 12, 30),
    pausedDurationSeconds: 0,
    ...over,
  });
  const tasks = [
    { id: 'paint', category: 'Creative' },
    { id: 'nap', category: 'rest' },
  ] as TaskRecord[];

  it('takes whole minutes less whole paused minutes of creative sessions, never below 0', () => {
    const out = recount(
      [
        session({ taskId: 'paint', startedAt: local(4, 12), endedAt: local(4, 13, 10), pausedDurationSeconds: 12 * 60 + 30 }),
        session({ taskId: 'paint', startedAt: local(4, 15), endedAt: local(4, 15, 5), pausedDurationSeconds: 600 }),
        session({ taskId: 'nap' }),
      ],
      tasks,
    );
    expect(out).toMatchObject({ creativeMinutes: 58, restCount: 1 });
  });

  it('counts a session begun at 02:30 on the previous logical day, and early and late starts', () => {
    const out = recount(
      [
        session({ startedAt: local(5, 2, 30), endedAt: local(5, 3) }),
        session({ startedAt: local(4, 22, 15), endedAt: local(4, 23) }),
      ],
      [],
    );
    expect(out).toEqual({ early: true, night: true, restCount: 0, creativeMinutes: 0, daysActive: 1 });
  });

  it('leaves out running sessions and instants that do not parse', () => {
    const out = recount(
      [
        session({ taskId: 'nap', endedAt: null }),
        session({ taskId: 'nap', startedAt: 'yesterday' }),
        session({ taskId: 'paint', endedAt: 'soon' }),
      ],
      tasks,
    );
    expect(out).toEqual(NOTHING_RECOUNTED);
  });

  it('drops a run asked for while one is under way, and keeps nothing from a failed one', async () => {
    let finish: (v: unknown) => void = () => {};
    const load = vi.fn(() => new Promise<unknown>((r) => (finish = r)));
    const run = createRecounter(load);
    const first = run();
    expect(await run()).toBeNull();
    finish(recount([session({ startedAt: local(4, 7) })], []));
    expect(await first).toMatchObject({ early: true, daysActive: 1 });
    expect(load).toHaveBeenCalledTimes(1);

    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await createRecounter(() => Promise.reject('database locked'))()).toBeNull();
    expect(errors).toHaveBeenCalledWith('Badge metric recompute failed:', 'database locked');
    errors.mockRestore();
  });

  it.each([
    [null, NOTHING_RECOUNTED],
    [{ early: 'yes', night: true, restCount: '3', creativeMinutes: 58, daysActive: Number.NaN }, { ...NOTHING_RECOUNTED, night: true, creativeMinutes: 58 }],
  ])('reads an answer of %o field by field', async (answer, expected) => {
    expect(await createRecounter(() => Promise.resolve(answer))()).toEqual(expected);
  });

  it('takes the larger of the tracked field and the recount', () => {
    const fields = {
      breakSessionsCompleted: 12,
      creativeMinutes: 10,
      daysActive: 3,
      activeDates: [],
      hasEarlySession: false,
      hasNightSession: true,
      deepFocusMinutes: 0,
    };
    const recounted = { early: true, night: false, restCount: 2, creativeMinutes: 58, daysActive: 9 };
    expect(badgeMetrics({ stats: { totalFocusMinutes: 5, longestStreakDays: 4 }, level: 3, fields, recounted })).toEqual({
      totalFocusMinutes: 5,
      tasksCompleted: 0,
      longestStreak: 4,
      level: 3,
      earlySession: true,
      nightSession: true,
      restSessions: 12,
      creativeMinutes: 58,
      daysActive: 9,
    });
  });
});

describe('the trophy cabinet', () => {
  let backend: FakeBackend;
  let progression: ProgressionStore;
  let celebrate: ReturnType<typeof vi.fn>;
  let logs: ReturnType<typeof vi.spyOn>;
  const stats = writable<Record<string, unknown>>({});

  async function open(record: Record<string, unknown>, userStats: Record<string, unknown>) {
    backend = fakeBackend({
      get_progression: () => JSON.stringify({ ...defaultRecord(NOW, () => 0.99), ...record }),
      save_progression: () => null,
      get_session_habits: () => ({ early: false, night: false, restCount: 0, creativeMinutes: 0, daysActive: 0 }),
    });
    celebrate = vi.fn();
    progression = createProgressionStore({
      call: backend.invoke,
      clock: () => NOW,
      rng: () => 0.99,
      celebration: { celebrate, celebrateQuest: vi.fn(), celebrateBonus: vi.fn(), levelUp: vi.fn() },
    });
    stats.set(userStats);
    const tracking = createBadgeTrackingStore({ progression, clock: () => NOW });
    render(TrophyCabinet, { stats, progression, tracking, call: backend.invoke });
    await vi.advanceTimersByTimeAsync(150);
  }

  // A card's name is its words as shown, then whether it is met.
  const card = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name} .*, (un)?locked`) });
  const xp = () => get(progression).totalXp;

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    logs = vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('pays "Hours That Add Up" once at 600 minutes and moves the card on to silver', async () => {
    await open({}, { totalFocusMinutes: 599 });
    expect(card('Hours That Add Up').textContent).toMatch(/, locked, click for details$/);
    expect(within(card('Hours That Add Up')).getByTestId('badge-progress').textContent).toBe('9h / 10h');
    // The first sit-down is met already and paid on opening.
    expect(xp()).toBe(10);

    stats.set({ totalFocusMinutes: 600 });
    await vi.advanceTimersByTimeAsync(0);
    expect(xp()).toBe(20);
    expect(get(progression).unlockedItems).toContain('badge:focus-flow-bronze');
    expect(logs).toHaveBeenCalledWith('Badge unlocked: Hours That Add Up (bronze) - +10 XP');
    expect(within(card('Hours That Add Up')).getByTestId('badge-progress').textContent).toBe('10h / 50h');
    expect(within(card('Hours That Add Up')).getByTestId('badge-medal')).toBeTruthy();

    stats.set({ totalFocusMinutes: 610 });
    await vi.advanceTimersByTimeAsync(200);
    expect(xp()).toBe(20);
    expect(celebrate).not.toHaveBeenCalled();
  });

  it('adds nothing for badges the record already holds, as on a second device', async () => {
    await open(
      { totalXp: 20, unlockedItems: ['badge:focus-finder', 'badge:focus-flow-bronze'] },
      { totalFocusMinutes: 650 },
    );
    expect(xp()).toBe(20);
    expect(logs).not.toHaveBeenCalled();
    expect(card('Hours That Add Up').textContent).toMatch(/, locked, click for details$/);
  });

  it('has the progression store celebrate a badge of 50 XP or more', async () => {
    await open({}, { longestStreakDays: 100, totalFocusMinutes: 0 });
    expect(logs).toHaveBeenCalledWith('Badge unlocked: Showing Up (gold) - +50 XP');
    expect(celebrate.mock.calls).toEqual([['session', 50]]);
    expect(xp()).toBe(10 + 25 + 50);
  });

  it('opens the detail dialog with the tiers of the family and closes it on Escape', async () => {
    await open({}, { tasksCompleted: 30 });
    await fireEvent.click(card('One at a Time'));
    const dialog = screen.getByRole('dialog', { name: 'One at a Time' });
    expect(within(dialog).getByText('Bronze', { selector: 'span.font-semibold' })).toBeTruthy();
    expect(within(dialog).getByText('30 / 100')).toBeTruthy();
    expect(within(dialog).getAllByText(/^\+\d+ XP$/).map((e) => e.textContent)).toEqual([
      '+10 XP',
      '+25 XP',
      '+50 XP',
      '+100 XP',
    ]);
    expect((within(dialog).getByTestId('badge-progress-bar') as HTMLElement).style.width).toBe('30%');
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
