import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type CommandHandler } from '$lib/ipc/testing/fake-backend';
import {
  checkinTypeForHour,
  createCheckinPrompt,
  createCheckinStore,
  openCheckinForNow,
  sleepSummaryOf,
  weeklyMoodSummaryOf,
  type CheckinType,
} from './store';

// Wednesday 11 March 2026, local time: the rules read the local clock, so the cases hold in
// every zone the suite runs in.
const at = (day: number, hour: number, minute = 0): Date => new Date(2026, 2, day, hour, minute);

let errors: string[];

beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args.map(String).join(' ')));
});
afterEach(() => vi.restoreAllMocks());

function setup(handlers: Record<string, CommandHandler> = {}) {
  let now = at(11, 8);
  const backend = fakeBackend({
    get_today_checkin_status: () => ({
      morningCompleted: false,
      afternoonCompleted: false,
      eveningCompleted: false,
      morningEntry: null,
      afternoonEntry: null,
      eveningEntry: null,
    }),
    get_mood_entries: () => [],
    get_sleep_logs: () => [],
    get_settings: () => ({ moodCheckinsEnabled: true }),
    ...handlers,
  });
  const reconcile = vi.fn();
  const make = () =>
    createCheckinStore({
      call: backend.invoke,
      clock: () => now,
      progression: { reconcileMoodCheckins: reconcile },
    });
  const store = make();
  return {
    backend,
    store,
    make,
    reconcile,
    setNow: (d: Date) => (now = d),
  };
}

const status = (done: Partial<Record<CheckinType, boolean>>) => () => ({
  morningCompleted: done.morning ?? false,
  afternoonCompleted: done.afternoon ?? false,
  eveningCompleted: done.evening ?? false,
});

describe('when the store prompts', () => {
  const all = { morning: true, afternoon: true, evening: true };
  it.each([
    { hour: 6, minute: 59, prefs: all, done: {}, want: null },
    { hour: 7, minute: 0, prefs: all, done: {}, want: 'morning' },
    { hour: 11, minute: 59, prefs: all, done: {}, want: 'morning' },
    { hour: 9, minute: 0, prefs: all, done: { morning: true }, want: null },
    { hour: 9, minute: 0, prefs: { ...all, morning: false }, done: {}, want: null },
    { hour: 12, minute: 0, prefs: all, done: {}, want: 'afternoon' },
    { hour: 16, minute: 59, prefs: all, done: { morning: true }, want: 'afternoon' },
    { hour: 17, minute: 30, prefs: all, done: {}, want: null },
    { hour: 18, minute: 0, prefs: all, done: {}, want: 'evening' },
    { hour: 23, minute: 59, prefs: all, done: {}, want: 'evening' },
    { hour: 20, minute: 0, prefs: all, done: { evening: true }, want: null },
    { hour: 20, minute: 0, prefs: { ...all, evening: false }, done: {}, want: null },
  ] as const)('at $hour:$minute with $done done and $prefs: $want', async ({ hour, minute, prefs, done, want }) => {
    const { store, setNow } = setup({ get_today_checkin_status: status(done) });
    await store.loadTodayStatus();
    setNow(at(11, hour, minute));
    expect(store.shouldPromptCheckin(prefs)).toBe(want);
  });

  it('hands-open at 17:30 an evening check-in, though no prompt comes then', () => {
    const { store, setNow } = setup();
    setNow(at(11, 17, 30));
    expect(store.shouldPromptCheckin()).toBeNull();
    openCheckinForNow(store, at(11, 17, 30));
    expect(get(store.checkinType)).toBe('evening');
    expect(get(store.showCheckinModal)).toBe(true);
    expect([11, 12, 16, 17].map(checkinTypeForHour)).toEqual([
      'morning',
      'afternoon',
      'afternoon',
      'evening',
    ]);
  });

  it('does not bring a dismissed prompt back the same day, but a fresh store does', async () => {
    const { backend, store, make, setNow } = setup();
    const prompt = createCheckinPrompt({ store, call: backend.invoke });
    await prompt.checkinPromptCheck(true);
    expect(get(store.showCheckinModal)).toBe(true);
    expect(get(store.checkinType)).toBe('morning');
    store.closeCheckin();

    setNow(at(11, 8, 1));
    await prompt.checkinPromptCheck(true);
    expect(get(store.showCheckinModal)).toBe(false);

    const reloaded = make();
    await createCheckinPrompt({ store: reloaded, call: backend.invoke }).checkinPromptCheck(true);
    expect(get(reloaded.showCheckinModal)).toBe(true);
  });

  it('forgets what it prompted at the first evaluation of a new date', () => {
    const { store, setNow } = setup();
    setNow(at(11, 23, 50));
    expect(store.shouldPromptCheckin()).toBe('evening');
    store.markCheckinPrompted('evening');
    expect(store.shouldPromptCheckin()).toBeNull();
    setNow(at(12, 0, 5));
    expect(store.shouldPromptCheckin()).toBeNull();
    // Same memory, new date: it was emptied at 00:05.
    setNow(at(12, 18, 0));
    expect(store.shouldPromptCheckin()).toBe('evening');
  });
});

describe('the prompt evaluation', () => {
  it('does nothing, not even read the settings, before the first sync', async () => {
    const { backend, store } = setup();
    await createCheckinPrompt({ store, call: backend.invoke }).checkinPromptCheck(false);
    expect(backend.callsOf('get_settings')).toEqual([]);
    expect(get(store.showCheckinModal)).toBe(false);
  });

  it('skips the evaluation when the settings cannot be read, and prompts at the next', async () => {
    const { backend, store } = setup({
      get_settings: () => {
        throw 'database is locked';
      },
    });
    const prompt = createCheckinPrompt({ store, call: backend.invoke });
    await prompt.checkinPromptCheck(true);
    expect(get(store.showCheckinModal)).toBe(false);
    expect(errors.join('\n')).toContain('database is locked');

    backend.handle('get_settings', () => ({ moodCheckinsEnabled: true }));
    await prompt.checkinPromptCheck(true);
    expect(get(store.showCheckinModal)).toBe(true);
  });

  it.each([
    [{ moodCheckinsEnabled: false }, false],
    [{ moodCheckinsEnabled: true, morningCheckinEnabled: false }, false],
    [{ moodCheckinsEnabled: true, morningCheckinEnabled: true }, true],
  ])('with %o at 08:00 opens the dialog: %s', async (settings, opens) => {
    const { backend, store } = setup({ get_settings: () => settings });
    await createCheckinPrompt({ store, call: backend.invoke }).checkinPromptCheck(true);
    expect(get(store.showCheckinModal)).toBe(opens);
  });

  it('opens only in a quiet moment, and not when the check-in was saved meanwhile', async () => {
    const { backend, store } = setup();
    let quietNow = () => {};
    const quiet = { wait: () => new Promise<void>((resolve) => (quietNow = resolve)) };
    const prompt = createCheckinPrompt({ store, call: backend.invoke, quiet });
    const first = prompt.checkinPromptCheck(true);
    await vi.waitFor(() => expect(backend.callsOf('get_settings')).toHaveLength(1));
    // The user is still clicking: nothing opens, and the next evaluation does not stack a wait.
    expect(get(store.showCheckinModal)).toBe(false);
    await prompt.checkinPromptCheck(true);
    expect(backend.callsOf('get_settings')).toHaveLength(1);
    quietNow();
    await first;
    expect(get(store.showCheckinModal)).toBe(true);

    const saved = setup();
    const later = createCheckinPrompt({ store: saved.store, call: saved.backend.invoke, quiet });
    const waiting = later.checkinPromptCheck(true);
    await vi.waitFor(() => expect(saved.backend.callsOf('get_settings')).toHaveLength(1));
    saved.backend.handle('get_today_checkin_status', status({ morning: true }));
    await saved.store.loadTodayStatus();
    quietNow();
    await waiting;
    expect(get(saved.store.showCheckinModal)).toBe(false);
  });

  it('switches the type of a dialog left open past noon', async () => {
    const { backend, store, setNow } = setup();
    const prompt = createCheckinPrompt({ store, call: backend.invoke });
    await prompt.checkinPromptCheck(true);
    setNow(at(11, 12, 0));
    await prompt.checkinPromptCheck(true);
    expect(get(store.showCheckinModal)).toBe(true);
    expect(get(store.checkinType)).toBe('afternoon');
  });
});

const entry = (entryType: string, recordedAt: Date, extra: Record<string, unknown> = {}) => ({
  id: `${entryType}-${recordedAt.getTime()}`,
  entryType,
  recordedAt: recordedAt.toISOString(),
  createdAt: recordedAt.toISOString(),
  ...extra,
});

describe('the quest counts', () => {
  it('count distinct days and types since Monday, and no quick readings', async () => {
    const entries = [
      entry('evening', at(11, 20)),
      entry('morning', at(11, 8)),
      entry('quick', at(11, 9)),
      // Two of one type on one day (a replaced entry not yet gone from the list): one.
      entry('afternoon', at(10, 13)),
      entry('afternoon', at(10, 15)),
      // Monday just after midnight counts; Sunday before it does not.
      entry('morning', at(9, 0, 10)),
      entry('evening', at(8, 23, 50)),
    ];
    const { store, reconcile } = setup({
      get_mood_entries: () => entries,
      get_today_checkin_status: status({ morning: true, evening: true }),
    });
    await store.loadRecentEntries();
    await store.loadTodayStatus();
    expect(reconcile).toHaveBeenLastCalledWith(2, 4);
  });

  it('keep the status and send no counts when the status cannot be read', async () => {
    const { backend, store, reconcile } = setup({ get_today_checkin_status: status({ morning: true }) });
    await store.loadTodayStatus();
    reconcile.mockClear();
    backend.handle('get_today_checkin_status', () => {
      throw 'no pool';
    });
    await store.loadTodayStatus();
    expect(reconcile).not.toHaveBeenCalled();
    expect(get(store.todayStatus).morningCompleted).toBe(true);
    expect(errors).toContain('Failed to load today check-in status: no pool');
  });
});

describe('saving and loading', () => {
  it('asks for the last 7 days and reloads entries, status and sleep after a save', async () => {
    const { backend, store } = setup({ create_mood_entry: () => entry('morning', at(11, 8)) });
    await store.init();
    expect(backend.callsOf('get_mood_entries')).toEqual([
      { startDate: '2026-03-04', endDate: '2026-03-11' },
    ]);
    backend.calls.length = 0;
    const saved = await store.createEntry({ entryType: 'morning', moodScore: 6, energyScore: 4 });
    expect(saved?.entryType).toBe('morning');
    expect(backend.calls.map((c) => c.cmd)).toEqual([
      'create_mood_entry',
      'get_mood_entries',
      'get_today_checkin_status',
      'get_sleep_logs',
    ]);
    expect(get(store.loading)).toBe(false);
  });

  it('answers null for a refused entry and reloads nothing', async () => {
    const { backend, store } = setup({
      create_mood_entry: () => {
        throw 'disk full';
      },
    });
    expect(await store.createEntry({ entryType: 'evening', moodScore: 5, energyScore: 5 })).toBeNull();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['create_mood_entry']);
    expect(errors).toContain('Failed to create mood entry: disk full');
    expect(get(store.loading)).toBe(false);
  });

  it('closes an open dialog once its type is done elsewhere, and only then', async () => {
    const { backend, store } = setup();
    store.openCheckin('afternoon');
    backend.handle('get_today_checkin_status', status({ morning: true }));
    await store.loadTodayStatus();
    store.dismissIfCompleted();
    expect(get(store.showCheckinModal)).toBe(true);
    backend.handle('get_today_checkin_status', status({ afternoon: true }));
    await store.loadTodayStatus();
    store.dismissIfCompleted();
    expect(get(store.showCheckinModal)).toBe(false);
  });
});

describe('the summaries', () => {
  it('average the scores that are there, to one decimal', () => {
    expect(weeklyMoodSummaryOf([])).toEqual({ avgMood: 0, avgEnergy: 0, count: 0 });
    expect(
      weeklyMoodSummaryOf([
        entry('morning', at(11, 8), { moodScore: 7, energyScore: 4 }),
        entry('quick', at(11, 9), { energyScore: 5 }),
        entry('evening', at(10, 20), { moodScore: 4, energyScore: 5 }),
      ]),
    ).toEqual({ avgMood: 5.5, avgEnergy: 4.7, count: 3 });
  });

  it('count sleep across midnight and skip logs without both times', () => {
    expect(
      sleepSummaryOf([
        { id: 'a', bedTime: '23:30:00', wakeTime: '07:00:00', qualityScore: 4 },
        { id: 'b', bedTime: '01:00:00', wakeTime: '09:15:00', qualityScore: 3 },
        { id: 'c', bedTime: '22:00:00', qualityScore: 2 },
      ]),
    ).toEqual({ avgHours: 7.9, avgQuality: 3, count: 3 });
    expect(sleepSummaryOf([])).toEqual({ avgHours: 0, avgQuality: 0, count: 0 });
  });
});
