import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { IpcError, NOT_READY_TEXT } from '$lib/ipc/invoke';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import { createSettingsStore, DEFAULT_SETTINGS, type SettingsStore } from './store';
import type { Settings } from './types';

/** What the back end answers on a new database. */
const BACKEND_DEFAULTS: Settings = {
  ...structuredClone(DEFAULT_SETTINGS),
  theme: 'auto',
  thoughtTrapAutoPrompt: true,
};

/** A load that failed for a reason the user cannot wait out. */
const LOAD_FAILED = 'file is not a database';

interface Deferred {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

let backend: FakeBackend;
let toasts: NotificationStore;
let store: SettingsStore;

function messages(): string[] {
  return get(toasts.list).map((t) => t.message);
}

function sentSettings(): Settings[] {
  return backend.callsOf('update_settings').map((args) => args.settings as Settings);
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  backend = fakeBackend({
    get_settings: () => structuredClone(BACKEND_DEFAULTS),
    update_settings: (args) => args.settings,
  });
  toasts = createNotifications();
  store = createSettingsStore({ invoke: backend.invoke, notifications: toasts });
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('settings store', () => {
  it('holds the interface defaults, in order, until the back end record loads', async () => {
    expect(Object.keys(get(store))).toEqual([
      'theme', 'dayEndHour', 'defaultBlockMinutes', 'defaultSessionMinutes',
      'breakReminderEnabled', 'breakIntervalMinutes', 'notificationsEnabled', 'soundEnabled',
      'soundVolume', 'gamificationEnabled', 'historyEnabled', 'showPoints', 'showStreaks',
      'moodCheckinsEnabled', 'morningCheckinEnabled', 'afternoonCheckinEnabled',
      'eveningCheckinEnabled', 'medicationTrackingEnabled', 'idleDetectionEnabled',
      'idleThresholdMinutes', 'maxDurationCapEnabled', 'maxDurationMultiplier',
      'staleSessionThresholdHours', 'autoStartScheduledTasks', 'autoRescheduleMissedTasks',
      'pauseTimeoutMinutes', 'taskReminderLeadMinutes', 'missedTaskNudgeEnabled',
      'missedTaskNudgeDelayMinutes', 'returnNudgeEnabled', 'quietHoursEnabled',
      'quietHoursStart', 'quietHoursEnd', 'sessionTransitionWarnings', 'overrunAlertsEnabled',
      'use24HourTime', 'customBlockTypes', 'thoughtTrapEnabled', 'thoughtTrapAutoPrompt',
      'repeatSuppressedTitles',
    ]);
    // The back end's defaults for a new record, not values of their own.
    expect(get(store).theme).toBe('auto');
    expect(get(store).thoughtTrapAutoPrompt).toBe(true);
    expect(get(store.settingsLoaded)).toBe(false);

    await store.load();
    expect(get(store)).toEqual(BACKEND_DEFAULTS);
    expect(get(store.settingsLoaded)).toBe(true);
  });

  it('a failed save restores the value and toasts the error', async () => {
    await store.load();
    backend.handle('update_settings', () => {
      throw 'disk I/O error';
    });
    const seen: number[] = [];
    store.subscribe((s) => seen.push(s.soundVolume));

    await store.updateSetting('soundVolume', 40);

    expect(sentSettings()).toEqual([{ ...BACKEND_DEFAULTS, soundVolume: 40 }]);
    expect(seen).toEqual([70, 40, 70]);
    expect(messages()).toEqual(["Couldn't save setting: disk I/O error"]);
    expect(get(store.isSavingSettings)).toBe(false);
  });

  it.each([
    ['disk full', "Couldn't save settings: disk full"],
    ['', "Couldn't save settings. Try again?"],
  ])('a failed updateSettings with %j toasts %j', async (error, message) => {
    await store.load();
    backend.handle('update_settings', () => {
      throw error;
    });
    await store.updateSettings({ soundEnabled: false, soundVolume: 10 });
    expect(sentSettings()).toEqual([{ ...BACKEND_DEFAULTS, soundEnabled: false, soundVolume: 10 }]);
    expect(get(store)).toEqual(BACKEND_DEFAULTS);
    expect(messages()).toEqual([message]);
  });

  it('overlapping saves restore their own snapshots and clear the indicator last', async () => {
    await store.load();
    const pending: Deferred[] = [];
    backend.handle(
      'update_settings',
      () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
    );

    const first = store.updateSetting('soundVolume', 40);
    const second = store.updateSetting('soundVolume', 50);
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    expect(get(store).soundVolume).toBe(50);
    expect(get(store.isSavingSettings)).toBe(true);

    pending[0].reject('busy');
    await first;
    expect(get(store).soundVolume).toBe(70);
    expect(get(store.isSavingSettings)).toBe(true);

    pending[1].resolve(null);
    await second;
    expect(get(store).soundVolume).toBe(70);
    expect(get(store.isSavingSettings)).toBe(false);
  });

  it('suppressRepeatTitle adds a title once', async () => {
    backend.handle('get_settings', () => ({
      ...BACKEND_DEFAULTS,
      repeatSuppressedTitles: ['Stretch'],
    }));
    await store.load();

    await store.suppressRepeatTitle('Stretch');
    expect(sentSettings()).toEqual([]);

    await store.suppressRepeatTitle('Water plants');
    expect(sentSettings().map((s) => s.repeatSuppressedTitles)).toEqual([
      ['Stretch', 'Water plants'],
    ]);
    expect(store.getSuppressedRepeatTitles()).toEqual(['Stretch', 'Water plants']);
  });

  it('suppressRepeatTitle starts a list when the record has none', async () => {
    const { repeatSuppressedTitles: _dropped, ...withoutTitles } = BACKEND_DEFAULTS;
    backend.handle('get_settings', () => withoutTitles);
    await store.load();
    expect(store.getSuppressedRepeatTitles()).toEqual([]);
    await store.suppressRepeatTitle('Stretch');
    expect(sentSettings().map((s) => s.repeatSuppressedTitles)).toEqual([['Stretch']]);
  });

  it('a failed load falls back to the interface defaults without a toast', async () => {
    await store.load();
    backend.handle('get_settings', () => {
      throw 'database is locked';
    });
    await store.load();
    expect(get(store)).toEqual(DEFAULT_SETTINGS);
    expect(console.error).toHaveBeenCalledWith('Failed to load settings:', 'database is locked');
    expect(messages()).toEqual([]);
  });
});

describe('writes before the settings are loaded', () => {
  beforeEach(() => {
    backend.handle('get_settings', () => {
      throw LOAD_FAILED;
    });
  });

  it('change and send nothing, toast once and retry the load once', async () => {
    await store.load();
    const loadsBefore = backend.callsOf('get_settings').length;

    await store.updateSetting('theme', 'dark');

    expect(sentSettings()).toEqual([]);
    expect(get(store).theme).toBe('auto');
    expect(messages()).toEqual(["Couldn't save setting. Try again?"]);
    expect(console.warn).toHaveBeenCalledWith('[Settings] Not saved: settings not loaded yet');
    expect(backend.callsOf('get_settings').length).toBe(loadsBefore + 1);
  });

  it.each([
    ['the back end is still starting', ['info', NOT_READY_TEXT], new IpcError(NOT_READY_TEXT, 'not_ready')],
    ['only the words say so', ['error', "Couldn't save setting. Try again?"], NOT_READY_TEXT],
  ])('when %s, the refused save toasts %j', async (_, toast, failure) => {
    backend.handle('get_settings', () => {
      throw failure;
    });
    await store.load();
    await store.updateSetting('theme', 'dark');
    expect(sentSettings()).toEqual([]);
    expect(get(toasts.list).map((t) => [t.type, t.message])).toEqual([toast]);
  });

  it('updateSettings and suppressRepeatTitle are refused too', async () => {
    await store.updateSettings({ soundEnabled: false });
    await store.suppressRepeatTitle('Stretch');
    expect(sentSettings()).toEqual([]);
    expect(messages()).toEqual([
      "Couldn't save settings. Try again?",
      "Couldn't save setting. Try again?",
    ]);
  });

  it('start no second load while one is in flight', async () => {
    let finish: (value: unknown) => void = () => {};
    backend.handle('get_settings', () => new Promise((resolve) => (finish = resolve)));
    const loading = store.load();
    await store.updateSetting('theme', 'dark');
    await store.updateSetting('theme', 'light');
    expect(backend.callsOf('get_settings')).toHaveLength(1);
    finish(structuredClone(BACKEND_DEFAULTS));
    await loading;
  });

  it('succeed after a good load, and are refused again after a later failed one', async () => {
    backend.handle('get_settings', () => ({ ...BACKEND_DEFAULTS, soundVolume: 35 }));
    await store.load();
    await store.updateSetting('theme', 'dark');
    expect(sentSettings()).toEqual([{ ...BACKEND_DEFAULTS, soundVolume: 35, theme: 'dark' }]);

    backend.handle('get_settings', () => {
      throw LOAD_FAILED;
    });
    await store.load();
    await store.updateSetting('theme', 'light');
    expect(sentSettings()).toHaveLength(1);
    expect(get(store.settingsLoaded)).toBe(false);
  });

  it('never load in the popup window', async () => {
    const popup = createSettingsStore({
      invoke: backend.invoke,
      notifications: toasts,
      retryLoadOnRefusal: false,
    });
    await popup.updateSetting('theme', 'dark');
    expect(backend.callsOf('get_settings')).toEqual([]);
    expect(backend.callsOf('update_settings')).toEqual([]);
  });
});

describe('reloads', () => {
  const block = { id: 'b1', name: 'Deep work', color: '#98D8C8', tagName: '__block_type_b1__', isDefault: false, multiplier: 1 };
  const held: Settings = { ...BACKEND_DEFAULTS, customBlockTypes: [block], repeatSuppressedTitles: ['Water'] };
  const reversed = (settings: Settings) => Object.fromEntries(Object.entries(settings).reverse());
  const without = (key: keyof Settings) => {
    const copy: Record<string, unknown> = { ...structuredClone(held) };
    delete copy[key];
    return copy;
  };

  // Each store's subscribers after the first load, while a reload brings `answer`.
  it.each([
    { name: 'the same record', answer: structuredClone(held), notifies: false },
    { name: 'the same record, its keys in another order', answer: reversed(held), notifies: false },
    { name: 'another setting', answer: { ...held, theme: 'dark' }, notifies: true },
    {
      name: 'another block type colour',
      answer: { ...held, customBlockTypes: [{ ...block, color: '#000000' }] },
      notifies: true,
    },
    { name: 'one more suppressed title', answer: { ...held, repeatSuppressedTitles: ['Water', 'Tea'] }, notifies: true },
    { name: 'no suppressed titles key', answer: without('repeatSuppressedTitles'), notifies: true },
    { name: 'a number where a text was', answer: { ...held, theme: 0 }, notifies: true },
  ])('a reload bringing $name notifies: $notifies', async ({ answer, notifies }) => {
    backend.handle('get_settings', () => structuredClone(held));
    await store.load();
    const first = get(store);
    let notified = 0;
    const stop = store.subscribe(() => (notified += 1));
    backend.handle('get_settings', () => answer);
    await store.load();
    stop();
    expect(notified - 1).toBe(notifies ? 1 : 0);
    expect(get(store) === first).toBe(!notifies);
    expect(get(store)).toEqual(answer);
  });

  it('a failed reload while the defaults are held notifies no one again', async () => {
    backend.handle('get_settings', () => {
      throw LOAD_FAILED;
    });
    await store.load();
    let notified = 0;
    const stop = store.subscribe(() => (notified += 1));
    await store.load();
    stop();
    expect(notified).toBe(1);
    expect(get(store.settingsLoaded)).toBe(false);
  });

  it('the clock format notifies only when it changes', async () => {
    backend.handle('get_settings', () => ({ ...BACKEND_DEFAULTS, use24HourTime: false }));
    await store.load();
    const seen: boolean[] = [];
    const stop = store.use24HourTime.subscribe((value) => seen.push(value));
    for (const change of [{ theme: 'dark' }, { soundVolume: 5 }, { use24HourTime: true }, { theme: 'light' }]) {
      const next = { ...get(store), ...change };
      backend.handle('get_settings', () => next);
      await store.load();
    }
    await store.updateSetting('soundVolume', 6);
    await store.updateSetting('use24HourTime', false);
    stop();
    expect(seen).toEqual([false, true, false]);
  });
});
