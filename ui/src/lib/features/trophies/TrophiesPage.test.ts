import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import { scheduledTasksHandler, sessionWindowHandlers } from './testing/session-window';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { createBadgeTrackingStore } from '$lib/features/badges/tracking';
import { createCheckinStore, type CheckinStore } from '$lib/features/journal/store';
import { createInsightsStore } from '$lib/features/insights/store';
import { createProgressionStore, defaultRecord, type ProgressionStore } from '$lib/features/progression/store';
import TrophiesPage from './TrophiesPage.svelte';

// 10:00 on Thursday 5 March 2026, local time.
const NOW = new Date(2026, 2, 5, 10, 0);
const ago = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();
const localDate = (day: number) => `2026-03-${String(day).padStart(2, '0')}`;

let backend: FakeBackend;
let progression: ProgressionStore;
let checkin: CheckinStore;
let syncListeners: (() => void)[];
let replace: ReturnType<typeof vi.fn>;
const settings = writable({
  gamificationEnabled: true,
  historyEnabled: true,
  moodCheckinsEnabled: true,
  use24HourTime: true,
});
const tasks = writable<TaskRecord[]>([]);

const settle = () => vi.advanceTimersByTimeAsync(0);

function show(path: string) {
  const insights = createInsightsStore({ invoke: backend.invoke, clock: () => NOW });
  return render(TrophiesPage, {
    url: new URL(path, 'http://app'),
    settings,
    replace,
    history: {
      tasks,
      progression,
      checkin,
      insights,
      onSync: (listener: () => void) => {
        syncListeners.push(listener);
        return () => syncListeners.splice(syncListeners.indexOf(listener), 1);
      },
      call: backend.invoke,
      clock: () => NOW,
      locale: 'en-US',
    },
    cabinet: {
      stats: writable({}),
      progression,
      tracking: createBadgeTrackingStore({ progression, clock: () => NOW }),
      call: backend.invoke,
    },
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  settings.update((s) => ({ ...s, gamificationEnabled: true, historyEnabled: true }));
  tasks.set([]);
  syncListeners = [];
  replace = vi.fn();
  backend = fakeBackend({
    get_progression: () => JSON.stringify(defaultRecord(NOW, () => 0.99)),
    save_progression: () => null,
    ...sessionWindowHandlers(() => []),
    get_scheduled_tasks: scheduledTasksHandler(() => get(tasks)),
    get_session_habits: () => ({ early: false, night: false, restCount: 0, creativeMinutes: 0, daysActive: 0 }),
    get_tasks: () => [],
    get_today_checkin_status: () => ({}),
    get_mood_entries: () => [],
    get_sleep_logs: () => [],
    aggregate_recent_metrics: () => 0,
    aggregate_daily_metrics: () => ({ date: localDate(5), focusMinutes: 0, tasksCompleted: 0 }),
    get_daily_metrics: () => [],
    get_hourly_productivity: () => [],
    get_day_of_week_productivity: () => [],
    get_data_day_count: () => 0,
  });
  progression = createProgressionStore({ call: backend.invoke, clock: () => NOW, rng: () => 0.99 });
  checkin = createCheckinStore({ call: backend.invoke, clock: () => NOW, progression });
});
// The session list's reads, answered from a whole list as the back end does.
function handleSessions(list: () => unknown): void {
  for (const [cmd, handler] of Object.entries(sessionWindowHandlers(list as never))) backend.handle(cmd, handler as never);
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tab = (name: string) => screen.getByRole('tab', { name: new RegExp(`^${name}`) });
const shownMonth = () => screen.getByTestId('shown-month').textContent;
const selectedDays = () =>
  screen.queryAllByTestId('calendar-day').filter((d) => d.getAttribute('aria-pressed') === 'true').map((d) => d.getAttribute('data-date'));

describe('the tabs', () => {
  it('with gamification off opens History, and asked for Trophies shows the gamification note', async () => {
    settings.update((s) => ({ ...s, gamificationEnabled: false }));
    const page = show('/trophies');
    await settle();
    expect(tab('History').getAttribute('aria-selected')).toBe('true');
    expect(within(tab('Trophies')).getByLabelText('locked')).toBeTruthy();
    expect(screen.getByTestId('history-tab')).toBeTruthy();
    page.unmount();

    show('/trophies?tab=trophies');
    await settle();
    expect(screen.getByText('Trophies are part of gamification')).toBeTruthy();
  });

  it('replaces the address as a tab is chosen, keeping the other parameters', async () => {
    show('/trophies?date=2026-03-02');
    await settle();
    await fireEvent.click(tab('History'));
    expect(replace).toHaveBeenLastCalledWith('/trophies?date=2026-03-02&tab=history');
    expect(screen.getByTestId('history-tab')).toBeTruthy();
    await fireEvent.click(tab('Trophies'));
    expect(replace).toHaveBeenLastCalledWith('/trophies?date=2026-03-02');
    expect(screen.getByText('Trophy Cabinet')).toBeTruthy();
  });
});

describe('the history calendar', () => {
  it('opens on the month and day of the date parameter, and ignores one not written YYYY-MM-DD', async () => {
    const page = show('/trophies?tab=history&date=2025-03-03');
    await settle();
    expect(shownMonth()).toBe('March 2025');
    expect(selectedDays()).toEqual(['2025-03-03']);
    expect(screen.getAllByTestId('calendar-day').length + screen.getAllByTestId('calendar-blank').length).toBe(42);
    page.unmount();

    show('/trophies?tab=history&date=2025-3-3');
    await settle();
    expect(shownMonth()).toBe('March 2026');
    expect(selectedDays()).toEqual([]);
  });

  it('counts a task planned at 23:30 local on that date, with its figures in the day panel', async () => {
    tasks.set([
      { id: 'late', title: 'Late essay', status: 'done', estimatedMinutes: 25, createdAt: ago(600),
        scheduledStart: new Date(2026, 2, 3, 23, 30).toISOString() },
      { id: 'sub', title: 'Outline', status: 'scheduled', parentId: 'late', createdAt: ago(600),
        scheduledStart: new Date(2026, 2, 3, 23, 30).toISOString() },
    ] as TaskRecord[]);
    show('/trophies?tab=history&date=2026-03-03');
    await settle();
    const panel = screen.getByTestId('day-panel');
    expect(within(panel).getByText('Tuesday, March 3')).toBeTruthy();
    expect(panel.textContent?.replace(/\s+/g, '')).toContain('1Completed25mPlanned~350XPEarned');
    expect(within(panel).getByText('Outline')).toBeTruthy();
    expect(screen.getByTitle('1 completed')).toBeTruthy();
  });

  it('reads the shown month of tasks, again on a month change, a change of the tasks and a sync', async () => {
    show('/trophies?tab=history');
    await settle();
    const asked = () => backend.callsOf('get_scheduled_tasks');
    expect(asked()).toEqual([{ startDate: '2026-03-01', endDate: '2026-03-31' }]);
    await fireEvent.click(screen.getByRole('button', { name: 'Previous month' }));
    await settle();
    expect(asked().at(-1)).toEqual({ startDate: '2026-02-01', endDate: '2026-02-28' });
    tasks.set([
      { id: 'feb', title: 'February task', status: 'done', createdAt: ago(600),
        scheduledStart: new Date(2026, 1, 28, 23, 59).toISOString() },
    ] as TaskRecord[]);
    await settle();
    expect(asked()).toHaveLength(3);
    expect(screen.getByTitle('1 completed')).toBeTruthy();
    syncListeners.forEach((l) => l());
    await settle();
    expect(asked()).toHaveLength(4);
  });

  it('clears the selection on a month change, "Today" selects today, and the welcome note shows when empty', async () => {
    show('/trophies?tab=history&date=2026-03-03');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Next month' }));
    expect([shownMonth(), selectedDays()]).toEqual(['April 2026', []]);
    expect(screen.getByText('Welcome to your history')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Previous month' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Previous month' }));
    expect(shownMonth()).toBe('February 2026');
    await fireEvent.click(screen.getByRole('button', { name: 'Today' }));
    expect([shownMonth(), selectedDays()]).toEqual(['March 2026', [localDate(5)]]);
    await fireEvent.click(screen.getByRole('button', { name: 'Today' }));
    expect(selectedDays()).toEqual([localDate(5)]);
    expect(screen.getByText('No activity this day')).toBeTruthy();
    // A second click on the selected day clears it.
    await fireEvent.click(document.querySelector(`[data-date="${localDate(5)}"]`)!);
    expect(selectedDays()).toEqual([]);
  });
});

describe('the sessions list', () => {
  it('shows ended sessions of the range, newest first, "<1m" below a minute, and reloads after a sync', async () => {
    handleSessions(() => [
      { id: 'old', taskId: 'gone', startedAt: ago(31 * 24 * 60), endedAt: ago(31 * 24 * 60 - 30), pointsEarned: 30 },
      { id: 'short', taskId: null, startedAt: ago(2), endedAt: new Date(NOW.getTime() - 80_000).toISOString() },
      { id: 'running', taskId: null, startedAt: ago(1) },
      { id: 'week', taskId: 'gone', startedAt: ago(3 * 24 * 60), endedAt: ago(3 * 24 * 60 - 95), pointsEarned: 95 },
    ]);
    show('/trophies?tab=history');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Sessions' }));
    await settle();
    expect(screen.getByTestId('sessions-summary').textContent).toBe('2 sessions · 1h 35m total');
    await fireEvent.click(screen.getByRole('button', { name: 'Month' }));
    const rows = screen.getAllByTestId('session-row').map((r) => r.textContent?.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['Free-form session 09:58 <1m', 'Untitled session 10:00 1h 35m +95 pts']);
    expect(screen.getByText('Today')).toBeTruthy();

    handleSessions(() => [
      { id: 'short', taskId: null, startedAt: ago(2), endedAt: new Date(NOW.getTime() - 80_000).toISOString() },
    ]);
    syncListeners.forEach((l) => l());
    await settle();
    expect(screen.getByTestId('sessions-summary').textContent).toBe('1 session · <1m total');
  });

  it('reads a long history in pages as its end comes into view, the summary counting every session', async () => {
    // 250 sessions of 20 minutes, one every 30 minutes back from now: five days of them.
    const many = Array.from({ length: 250 }, (_, i) => ({
      id: `s${i}`,
      taskId: null,
      startedAt: ago(30 * i + 25),
      endedAt: ago(30 * i + 5),
      pausedDurationSeconds: 0,
    }));
    handleSessions(() => many);
    show('/trophies?tab=history');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Sessions' }));
    await settle();
    expect(screen.getByTestId('sessions-summary').textContent).toBe('250 sessions · 83h 20m total');
    expect(backend.callsOf('get_focus_sessions')).toEqual([{ since: ago(7 * 24 * 60), offset: 0, limit: 100 }]);
    const drawn = () => screen.getAllByTestId('session-row');
    expect(drawn().length).toBeLessThan(100);

    // The page scrolls to the bottom of the list, page after page.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect');
    for (const offset of [100, 200]) {
      rect.mockImplementation(function (this: HTMLElement) {
        const top = this.classList.contains('windowed-list') ? window.innerHeight - parseFloat(this.style.height) : 0;
        return { top, bottom: top, height: 0, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
      });
      window.dispatchEvent(new Event('scroll'));
      await settle();
      expect(backend.callsOf('get_focus_sessions').at(-1)).toEqual({ since: ago(7 * 24 * 60), offset, limit: 100 });
    }
    window.dispatchEvent(new Event('scroll'));
    await settle();
    expect(backend.callsOf('get_focus_sessions')).toHaveLength(3);
    // The last rows drawn are the oldest sessions, in order, under their own day.
    const rows = drawn();
    expect(rows.at(-1)!.textContent).toContain(new Date(many[249].startedAt).toTimeString().slice(0, 5));
    const ids = [...document.querySelectorAll<HTMLElement>('.windowed-row')].map((r) => Number(r.dataset.index));
    expect(ids).toEqual(ids.map((_, k) => ids[0] + k));
    // Changing the range starts again from its first page.
    await fireEvent.click(screen.getByRole('button', { name: 'All' }));
    await settle();
    expect(backend.callsOf('get_focus_sessions')[3]).toEqual({ offset: 0, limit: 100 });
    expect(backend.callsOf('get_focus_session_totals').at(-1)).toEqual({});
  });

  it('shows a failed load with a retry', async () => {
    handleSessions(() => Promise.reject('database locked'));
    show('/trophies?tab=history');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Sessions' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('database locked');
    handleSessions(() => []);
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.getByText('No sessions in the last 7 days.')).toBeTruthy();
  });
});

describe('the rest of the tab', () => {
  it('without focus minutes shows the empty chart note, and a young profile counts its data days', async () => {
    backend.handle('get_data_day_count', () => 3);
    show('/trophies?tab=history');
    await settle();
    await settle();
    expect(screen.getByText('No focus minutes recorded in the last 14 days yet.')).toBeTruthy();
    expect(screen.getByText('Building Your Profile')).toBeTruthy();
    expect(screen.getByText('3 of 7 days')).toBeTruthy();
    expect(screen.getByText('Peak hours and productivity windows coming soon.')).toBeTruthy();
    expect(screen.queryByText('Have existing data? Analyze history')).toBeNull();
    // A session under a minute counts nothing: the note says so rather than only asking for one.
    expect(screen.getByTestId('today-stats-empty').textContent?.trim()).toBe(
      "Start a focus session to see today's stats. Sessions under a minute are not counted.",
    );
  });

  it('draws the 14-day line and reloads the insights after a sync that pulled records', async () => {
    backend.handle('get_daily_metrics', () => [{ date: localDate(4), focusMinutes: 50 }, { date: localDate(5), focusMinutes: 25 }]);
    show('/trophies?tab=history');
    await settle();
    await settle();
    expect(screen.getByRole('img', { name: 'Focus minutes for the last 14 days' })).toBeTruthy();
    expect(screen.getByTestId('focus-14-total').textContent).toBe('1h 15m');
    const loads = backend.callsOf('get_daily_metrics').length;
    syncListeners.forEach((l) => l());
    await settle();
    expect(backend.callsOf('get_daily_metrics').length).toBe(loads + 1);
  });

  it('summarises moods: "Improving" for 8, 8, 4, 4, 4 and afternoon energy from the moods', async () => {
    const at = (hour: number) => new Date(2026, 2, 4, hour).toISOString();
    backend.handle('get_mood_entries', () => [
      { id: '1', entryType: 'evening', moodScore: 8, energyScore: 6, recordedAt: at(19), createdAt: at(19) },
      { id: '2', entryType: 'afternoon', moodScore: 8, recordedAt: at(14), createdAt: at(14) },
      { id: '3', entryType: 'afternoon', moodScore: 4, recordedAt: at(13), createdAt: at(13) },
      { id: '4', entryType: 'morning', moodScore: 4, energyScore: 3, recordedAt: at(8), createdAt: at(8) },
      { id: '5', entryType: 'morning', moodScore: 4, energyScore: 5, recordedAt: at(7), createdAt: at(7) },
    ]);
    show('/trophies?tab=history');
    await settle();
    expect(within(screen.getByTestId('mood-trend')).getByText('Improving')).toBeTruthy();
    expect(screen.getByTestId('energy-afternoon').textContent).toBe('6.0');
    expect(screen.getByTestId('energy-morning').textContent).toBe('4.0');
    expect(screen.getByText('Based on 5 check-ins')).toBeTruthy();
    const open = vi.spyOn(checkin, 'openCheckin');
    await fireEvent.click(screen.getByRole('button', { name: '+ Check-in' }));
    expect(open).toHaveBeenCalledWith('morning');
  });
});
