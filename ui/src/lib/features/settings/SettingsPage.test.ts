import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { AppContext } from '$lib/context/app-context';
import RecoveryKeyView from '$lib/features/encryption/RecoveryKeyView.svelte';
import { createNotifications } from '$lib/frame/toasts/store';
import { createUpdater } from '$lib/features/updater/store';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import type { SettingsBlock } from '$lib/frame/settings-slots';
import { createSettingsStore, DEFAULT_SETTINGS, type SettingsStore } from './store';
import FakeAccountSection from './testing/FakeAccountSection.svelte';
import FakeBlock from './testing/FakeBlock.svelte';
import FakeCalendarSection from './testing/FakeCalendarSection.svelte';
import PageHost from './testing/PageHost.svelte';
import type { Settings } from './types';

let bridge: FakeBridge;
let settings: SettingsStore;
let app: {
  setShowDataExportDialog: ReturnType<typeof vi.fn>;
  checkEncryption: ReturnType<typeof vi.fn>;
  setAppReady: ReturnType<typeof vi.fn>;
};
let onboarding: { open: ReturnType<typeof vi.fn> };
let loadForDateRange: ReturnType<typeof vi.fn>;

const CARDS = [
  'account',
  'security',
  'gamification',
  'mood',
  'medication',
  'thought-trap',
  'history',
  'calendar',
  'task-scheduling',
  'reminders',
  'display',
  'timer-safety',
  'support',
];

// Title, subtitle and the heading icon's 48-pixel image.
const HEADINGS: Record<string, [string, string | null, string]> = {
  security: ['Security', 'End-to-end encryption for synced data', 'ui/security@48.png'],
  gamification: ['Gamification', 'Track progress and earn rewards', 'ui/gamification@48.png'],
  mood: ['Mood and Energy Tracking', 'Track how you feel throughout the day', 'ui/wellness@48.png'],
  medication: [
    'Medication Tracking',
    'Track ADHD medications and effectiveness',
    // Each card shows its own picture: the pill bottle and the speech bubble.
    'checkin/medication@48.png',
  ],
  'thought-trap': [
    'Thought Trap',
    'Quick journal for brain dumps, wins, and reflections',
    'ui/thought-trap@48.png',
  ],
  history: [
    'History',
    'View past focus sessions, stats, and calendar',
    'gamification/progress@48.png',
  ],
  'task-scheduling': ['Task Scheduling', 'Automate task timing and rescheduling', 'ui/tasks@48.png'],
  reminders: ['Reminders', 'Notifications for tasks and breaks', 'ui/notifications@48.png'],
  display: ['Display', 'Customize how information is shown', 'ui/themes@48.png'],
  'timer-safety': ['Timer Safety', 'Protect against forgotten timers', 'ui/timer-safety@48.png'],
  support: ['Support', null, 'ui/info@48.png'],
};

const MASTER_SWITCHES: Record<string, keyof Settings> = {
  gamification: 'gamificationEnabled',
  mood: 'moodCheckinsEnabled',
  medication: 'medicationTrackingEnabled',
  'thought-trap': 'thoughtTrapEnabled',
  history: 'historyEnabled',
  reminders: 'notificationsEnabled',
};

function fullSlots(): SettingsBlock[] {
  return [
    { place: 'account', component: FakeAccountSection },
    { place: 'security', component: RecoveryKeyView },
    ...(['mood', 'medication', 'thought-trap', 'reminders', 'idle-timeout', 'max-duration-cap'] as const).map(
      (place) => ({ place, component: FakeBlock }),
    ),
    { place: 'calendar', component: FakeCalendarSection },
  ];
}

async function show(
  options: {
    settings?: Partial<Settings>;
    slots?: SettingsBlock[];
    now?: () => Date;
    loaded?: boolean;
    idle?: string;
  } = {},
) {
  bridge = installFakeBridge({
    handlers: {
      get_idle_detection_status: () => options.idle ?? 'available',
      get_settings: () => ({ ...DEFAULT_SETTINGS, ...options.settings }),
      update_settings: (args) => args.settings,
      'plugin:shell|open': () => null,
    },
  });
  settings = createSettingsStore({ notifications: createNotifications() });
  if (options.loaded !== false) await settings.load();
  render(PageHost, {
    appContext: app as unknown as AppContext,
    settings,
    updater: createUpdater({ storage: null }),
    onboarding,
    blocks: options.slots ?? [],
    loadForDateRange,
    notifications: createNotifications(),
    now: options.now,
  });
}

const card = (name: string) => document.querySelector<HTMLElement>(`[data-card="${name}"]`)!;
const masterSwitch = (name: string) =>
  card(name).querySelector<HTMLInputElement>(':scope > div > label input[role="switch"]');

beforeEach(() => {
  app = {
    setShowDataExportDialog: vi.fn(),
    checkEncryption: vi.fn(async () => true),
    setAppReady: vi.fn(),
  };
  onboarding = { open: vi.fn() };
  loadForDateRange = vi.fn(async () => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  FakeBridge.uninstall();
  history.replaceState(null, '', '/');
});

describe('cards', () => {
  it('shows the thirteen cards in order with their slots', async () => {
    await show({ slots: fullSlots() });
    const cards = [...document.querySelectorAll<HTMLElement>('[data-card]')];
    expect(cards.map((c) => c.dataset.card)).toEqual(CARDS);
    for (const c of cards) expect(c.classList.contains('clay-card')).toBe(true);
    expect(card('medication').id).toBe('medication-settings');
  });

  it('leaves out the account and calendar cards while their sections are absent', async () => {
    await show();
    const cards = [...document.querySelectorAll<HTMLElement>('[data-card]')];
    expect(cards.map((c) => c.dataset.card)).toEqual(
      CARDS.filter((c) => c !== 'account' && c !== 'calendar'),
    );
  });

  it.each(Object.entries(HEADINGS))('%s has its heading', async (name, [title, subtitle, icon]) => {
    await show();
    const heading = card(name).querySelector(':scope > div')!;
    expect(heading.querySelector('h2')?.textContent).toBe(title);
    expect(heading.querySelector('p')?.textContent ?? null).toBe(subtitle);
    const img = heading.querySelector('img')!;
    expect(img.getAttribute('width')).toBe('28');
    expect(img.getAttribute('src')).toBe(`./icons/${icon}`);
  });

  it('has master switches on exactly the six cards that own one', async () => {
    await show({ slots: fullSlots() });
    const withSwitch = CARDS.filter((name) => masterSwitch(name) !== null);
    expect(withSwitch).toEqual(Object.keys(MASTER_SWITCHES));
  });

  it('shows the Active badge and the recovery-key button on Security', async () => {
    await show({ slots: fullSlots() });
    expect(within(card('security')).getByText('Active')).toBeTruthy();
    expect(within(card('security')).getByText('View Recovery Key')).toBeTruthy();
  });
});

describe('master switches', () => {
  it.each([
    [
      'mood',
      'moodCheckinsEnabled',
      'Turn on to get gentle check-in prompts throughout the day. Track mood, energy, sleep, and symptoms.',
    ],
    [
      'medication',
      'medicationTrackingEnabled',
      'Enable to track your medications, log doses, and visualize medication effectiveness windows throughout the day.',
    ],
    [
      'thought-trap',
      'thoughtTrapEnabled',
      'Enable to capture thoughts, wins, and reflections. Integrates with mood check-in notes and focus sessions.',
    ],
    ['reminders', 'notificationsEnabled', 'Turn on to get notified about upcoming tasks and focus breaks.'],
  ] as const)('turning %s off shows its off text and saves %s alone', async (name, key, offText) => {
    await show({ slots: fullSlots(), settings: { [key]: true } });
    expect(within(card(name)).queryByTestId('fake-block')).not.toBeNull();
    await fireEvent.click(masterSwitch(name)!);
    expect(within(card(name)).getByText(offText)).toBeTruthy();
    expect(within(card(name)).queryByTestId('fake-block')).toBeNull();
    const saves = bridge.callsOf('update_settings');
    expect(saves).toEqual([{ settings: { ...DEFAULT_SETTINGS, [key]: false } }]);
  });

  it.each(Object.entries(MASTER_SWITCHES))('%s writes %s', async (name, key) => {
    await show({ settings: { [key]: false } });
    await fireEvent.click(masterSwitch(name)!);
    expect(get(settings)[key]).toBe(true);
    expect(bridge.callsOf('update_settings')).toHaveLength(1);
  });

  it.each([
    ['a master switch', () => masterSwitch('mood')!],
    ['a row switch', () => screen.getByRole('switch', { name: '24-hour time' }) as HTMLInputElement],
  ])('%s refused before the settings load keeps showing the stored value', async (_kind, input) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await show({ loaded: false });
    const box = input();
    const before = box.checked;
    await fireEvent.click(box);
    await vi.waitFor(() => expect(box.checked).toBe(before));
    expect(bridge.callsOf('update_settings')).toEqual([]);
  });

  it('the reminders card carries the notification test while on', async () => {
    await show({ settings: { notificationsEnabled: true } });
    expect(within(card('reminders')).getByText('Permission not yet requested')).toBeTruthy();
  });
});

describe('task scheduling', () => {
  it.each([
    [0, 'Off'],
    [15, '15 min'],
    [120, '120 min'],
  ])('the timeout %i reads %s', async (minutes, label) => {
    await show({ settings: { pauseTimeoutMinutes: minutes } });
    expect(screen.getByTestId('pause-timeout-value').textContent).toBe(label);
  });

  it('each slider movement sends one integer save', async () => {
    await show();
    const slider = screen.getByLabelText('Timeout') as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual(['0', '120', '15']);
    for (const value of ['15', '30', '45']) await fireEvent.input(slider, { target: { value } });
    expect(bridge.callsOf('update_settings').map((a) => (a.settings as Settings).pauseTimeoutMinutes)).toEqual([
      15, 30, 45,
    ]);
    expect(screen.getByTestId('pause-timeout-value').textContent).toBe('45 min');
    expect(within(card('task-scheduling')).getByText('1h30')).toBeTruthy();
  });

  it.each([
    ['Auto-start scheduled tasks', 'autoStartScheduledTasks'],
    ['Auto-reschedule missed tasks', 'autoRescheduleMissedTasks'],
    ['24-hour time', 'use24HourTime'],
    ['Auto-pause when idle', 'idleDetectionEnabled'],
    ['Max duration cap', 'maxDurationCapEnabled'],
  ] as const)('"%s" flips %s', async (label, key) => {
    await show({ settings: { [key]: false } });
    await fireEvent.click(screen.getByRole('switch', { name: label }));
    expect(get(settings)[key]).toBe(true);
  });
});

describe('display', () => {
  it.each([
    ['auto', true, 'Switches at 06:00 and 18:00'],
    ['auto', false, 'Switches at 6 AM and 6 PM'],
    ['light', true, 'Always light mode'],
    ['dark', true, 'Always dark mode'],
    ['blue', true, 'Always dark mode'],
  ])('theme %s, 24-hour %s, reads %s', async (theme, use24HourTime, line) => {
    await show({ settings: { theme, use24HourTime } });
    expect(screen.getByTestId('theme-line').textContent?.trim()).toBe(line);
  });

  it.each([
    [true, 'Showing 14:30 format'],
    [false, 'Showing 2:30 PM format'],
  ])('use24HourTime %s reads %s', async (use24HourTime, line) => {
    await show({ settings: { use24HourTime } });
    expect(within(card('display')).getByText(line)).toBeTruthy();
  });

  it.each([
    ['Auto', 'auto'],
    ['Light', 'light'],
    ['Dark', 'dark'],
  ])('%s sets the theme %s and is highlighted', async (label, value) => {
    await show({ settings: { theme: value === 'dark' ? 'light' : 'dark' } });
    const button = within(card('display')).getByText(label);
    await fireEvent.click(button);
    expect(get(settings).theme).toBe(value);
    expect(button.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('timer safety', () => {
  it.each([
    [{ idleDetectionEnabled: true, maxDurationCapEnabled: false }, 1],
    [{ idleDetectionEnabled: true, maxDurationCapEnabled: true }, 2],
    [{ idleDetectionEnabled: false, maxDurationCapEnabled: false }, 0],
  ])('%j shows %i option rows', async (values, rows) => {
    await show({ slots: fullSlots(), settings: values });
    expect(within(card('timer-safety')).queryAllByTestId('fake-block')).toHaveLength(rows);
  });

  it.each([
    ['unavailable', true],
    ['available', false],
    ['unknown', false],
  ])('with idle detection %s says only the cap acts: %s', async (idle, said) => {
    await show({ idle });
    await vi.waitFor(() => expect(bridge.callsOf('get_idle_detection_status')).toHaveLength(1));
    await Promise.resolve();
    expect(within(card('timer-safety')).queryByTestId('idle-unavailable') !== null).toBe(said);
  });
});

describe('support and page handlers', () => {
  it.each([
    ['Documentation', 'https://lumenwick.io/docs'],
    ['Contact Support', 'mailto:support@lumenwick.io'],
  ])('%s opens %s', async (button, url) => {
    await show();
    await fireEvent.click(screen.getByText(button));
    expect(bridge.callsOf('plugin:shell|open')).toEqual([{ path: url }]);
  });

  it('a failing open only logs', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await show();
    bridge.handle('plugin:shell|open', () => Promise.reject('not allowed'));
    await fireEvent.click(screen.getByText('Documentation'));
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('Failed to open external URL:', 'not allowed'),
    );
  });

  it('"Export Your Data" opens the export dialog', async () => {
    await show();
    await fireEvent.click(screen.getByText('Export Your Data'));
    expect(app.setShowDataExportDialog).toHaveBeenCalledWith(true);
  });

  // Its first step is the store's to choose (see the onboarding store's tests).
  it('"Re-run Setup Wizard" opens the wizard again', async () => {
    await show();
    await fireEvent.click(screen.getByText('Re-run Setup Wizard'));
    expect(onboarding.open).toHaveBeenCalledTimes(1);
  });

  it('shows the update row', async () => {
    await show();
    expect(within(card('support')).getByText('Check for updates')).toBeTruthy();
  });

  it.each([
    [false, [[false]]],
    [true, []],
  ])('an encryption re-check answering %s calls setAppReady %j', async (answer, calls) => {
    app.checkEncryption.mockResolvedValue(answer);
    await show({ slots: fullSlots() });
    await fireEvent.click(screen.getByText('Fake sign-in'));
    await vi.waitFor(() => expect(app.checkEncryption).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    expect(app.setAppReady.mock.calls).toEqual(calls);
  });

  it('a calendar sync reloads yesterday through tomorrow in local time', async () => {
    await show({ slots: fullSlots(), now: () => new Date(2026, 2, 1, 10, 30) });
    await fireEvent.click(screen.getByText('Fake calendar sync'));
    expect(loadForDateRange).toHaveBeenCalledWith(
      new Date(2026, 1, 28, 0, 0, 0, 0),
      new Date(2026, 2, 2, 23, 59, 59, 999),
    );
  });

  it('scrolls the card the address names into view', async () => {
    const scroll = vi.fn();
    const had = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = scroll;
    onTestFinished(() => {
      Element.prototype.scrollIntoView = had;
    });
    history.replaceState(null, '', '/settings#medication-settings');
    await show();
    await vi.waitFor(() => expect(scroll).toHaveBeenCalledTimes(1));
    expect(scroll.mock.contexts[0]).toBe(card('medication'));
  });
});
