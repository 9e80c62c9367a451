import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type CommandHandler, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import { createCheckinStore, type CheckinStore, type CheckinType } from '$lib/features/journal/store';
import { normaliseTimeField, sleepDate } from './checkin-form';
import CheckinHost from './testing/CheckinHost.svelte';

const at = (day: number, hour: number, minute = 0): Date => new Date(2026, 2, day, hour, minute);

const PROFILES = [
  { id: 'med-a', name: 'Focusin', dosage: '10 mg', active: true },
  { id: 'med-b', name: 'Calmex', active: true },
];
const dose = (medicationId: string, when: Date, skipped = false) => ({
  id: `dose-${medicationId}-${when.getTime()}`,
  medicationId,
  actualTime: when.toISOString(),
  skipped,
  createdAt: when.toISOString(),
});

let backend: FakeBackend;
let store: CheckinStore;
let now: Date;
let events: EventTarget;
let changed: number;
let errors: string[];

function setup(handlers: Record<string, CommandHandler> = {}) {
  now = at(11, 8);
  const entries: unknown[] = [];
  backend = fakeBackend({
    get_medication_profiles: () => PROFILES,
    get_today_doses: () => [],
    get_today_checkin_status: () => ({}),
    get_mood_entries: () => entries,
    get_sleep_logs: () => [],
    create_mood_entry: (args) => {
      const request = args.request as { entryType: string };
      const saved = {
        id: `entry-${entries.length}`,
        entryType: request.entryType,
        recordedAt: now.toISOString(),
        createdAt: now.toISOString(),
      };
      entries.unshift(saved);
      return saved;
    },
    log_dose: (args) => dose(String((args.request as { medicationId: string }).medicationId), now),
    ...handlers,
  });
  store = createCheckinStore({
    call: backend.invoke,
    clock: () => now,
    progression: { reconcileMoodCheckins: () => {} },
  });
  events = new EventTarget();
  changed = 0;
  events.addEventListener('medication-data-changed', () => (changed += 1));
  render(CheckinHost, { props: { store, call: backend.invoke, clock: () => now, events } });
}

const flush = () => vi.advanceTimersByTimeAsync(0);

async function open(type: CheckinType) {
  store.openCheckin(type);
  await flush();
  return screen.getByRole('dialog');
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const sent = () => backend.callsOf('create_mood_entry').map((a) => a.request as Record<string, unknown>);

async function save() {
  await fireEvent.click(button('Save Check-in'));
  await flush();
}

async function type(field: HTMLElement, value: string) {
  await fireEvent.input(field, { target: { value } });
  await fireEvent.blur(field);
}

beforeEach(() => {
  vi.useFakeTimers();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args.map(String).join(' ')));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the time fields', () => {
  it.each([
    ['7:5', '07:05'],
    ['23:30', '23:30'],
    ['0:00', '00:00'],
    [' 6:45 am', '06:45'],
    ['25:00', null],
    ['07:60', null],
    ['0705', null],
    ['1:2:3', null],
    [':30', null],
    ['', null],
  ])('read %j as %j', (typed, want) => {
    expect(normaliseTimeField(typed)).toBe(want);
  });

  it.each([
    ['23:30', '06:45', '2026-03-10'],
    ['22:00', '07:00', '2026-03-10'],
    ['01:00', '09:00', '2026-03-11'],
    // Same hour: minutes are not compared.
    ['07:50', '07:10', '2026-03-11'],
  ])('date a night from %s to %s on %s', (bed, wake, want) => {
    expect(sleepDate(bed, wake, at(11, 8))).toBe(want);
  });

  it('put the last valid value back, and the request carries what they show', async () => {
    setup();
    await open('morning');
    const bed = screen.getByLabelText('Bed time') as HTMLInputElement;
    await type(bed, '7:5');
    expect(bed.value).toBe('07:05');
    await type(bed, '25:00');
    expect(bed.value).toBe('07:05');
    await type(bed, '23:30');
    await type(screen.getByLabelText('Wake time'), '6:45');
    await save();
    expect(sent()[0].sleep).toEqual({
      date: '2026-03-10',
      bedTime: '23:30',
      wakeTime: '06:45',
      qualityScore: 3,
      interruptions: 0,
    });
  });
});

describe('the request', () => {
  it('leaves out an empty note, no symptoms and, after the morning, the sleep', async () => {
    setup();
    for (const kind of ['morning', 'afternoon', 'evening'] as const) {
      await open(kind);
      await fireEvent.input(screen.getByPlaceholderText('Anything else to note...'), {
        target: { value: '   ' },
      });
      await save();
    }
    const [morning, afternoon, evening] = sent();
    expect(Object.keys(morning)).toEqual(['entryType', 'moodScore', 'energyScore', 'sleep']);
    expect(afternoon).toEqual({ entryType: 'afternoon', moodScore: 5, energyScore: 5 });
    expect(evening).toEqual({ entryType: 'evening', moodScore: 5, energyScore: 5 });
  });

  it('sends symptoms in the order chosen, the trimmed note and the medications named', async () => {
    setup();
    await open('evening');
    await fireEvent.input(screen.getByLabelText('Mood'), { target: { value: '8' } });
    await fireEvent.click(button('Anxious'));
    await fireEvent.click(button('Unfocused'));
    await fireEvent.click(button('Brain fog'));
    await fireEvent.click(button('Brain fog'));
    const anxious = screen.getByRole('group', { name: 'Severity for Anxious' });
    await fireEvent.click(within(anxious).getByRole('button', { name: '5' }));
    await fireEvent.input(screen.getByPlaceholderText('Anything else to note...'), {
      target: { value: '  long day \n' },
    });
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    await fireEvent.click(button(/Calmex/));
    await fireEvent.click(button(/Focusin/));
    await save();
    expect(sent()[0]).toEqual({
      entryType: 'evening',
      moodScore: 8,
      energyScore: 5,
      notes: 'long day',
      symptoms: [
        { symptomType: 'anxiety', severity: 5 },
        { symptomType: 'inattention', severity: 3 },
      ],
      medications: [{ medicationName: 'Calmex' }, { medicationName: 'Focusin', dosage: '10 mg' }],
    });
    expect(backend.callsOf('log_dose')).toEqual([
      { request: { medicationId: 'med-b' } },
      { request: { medicationId: 'med-a' } },
    ]);
    expect(changed).toBe(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('dose logging', () => {
  it('asks before a second dose and logs it on "Yes, log again"', async () => {
    setup({ get_today_doses: () => [dose('med-a', at(11, 7, 15))] });
    await open('morning');
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    expect(screen.getByText('Taken at 07:15')).toBeTruthy();
    await fireEvent.click(button(/Focusin/));
    expect(screen.getByText('Already logged at 07:15. Log another dose?')).toBeTruthy();
    await fireEvent.click(button('Cancel'));
    await fireEvent.click(button(/Focusin/));
    await fireEvent.click(button('Yes, log again'));
    await save();
    expect(backend.callsOf('log_dose')).toEqual([{ request: { medicationId: 'med-a' } }]);
  });

  it('does not log again a dose logged elsewhere since the dialog opened', async () => {
    setup();
    await open('morning');
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    await fireEvent.click(button(/Focusin/));
    await fireEvent.click(button(/Calmex/));
    backend.handle('get_today_doses', () => [dose('med-a', at(11, 8))]);
    await save();
    expect(backend.callsOf('log_dose')).toEqual([{ request: { medicationId: 'med-b' } }]);
    expect(backend.callsOf('get_today_doses')).toHaveLength(2);
  });

  it('names only the dose that failed and stays open, the entry and the other dose saved', async () => {
    setup({
      log_dose: (args) => {
        const id = (args.request as { medicationId: string }).medicationId;
        if (id === 'med-b') throw 'FOREIGN KEY constraint failed';
        return dose(id, now);
      },
    });
    await open('afternoon');
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    await fireEvent.click(button(/Focusin/));
    await fireEvent.click(button(/Calmex/));
    await save();
    expect(screen.getByRole('alert').textContent).toBe(
      "Check-in saved, but Calmex didn't log. Log it from the Medications card on the Today page.",
    );
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(backend.callsOf('create_mood_entry')).toHaveLength(1);
    expect(backend.callsOf('log_dose')).toHaveLength(2);
    expect(changed).toBe(1);
    expect(button('Save Check-in').hasAttribute('disabled')).toBe(false);
  });

  it('keeps every value and logs no dose when the entry is refused', async () => {
    setup({
      create_mood_entry: () => {
        throw 'disk I/O error';
      },
    });
    await open('evening');
    await fireEvent.click(button('Restless'));
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    await fireEvent.click(button(/Calmex/));
    await save();
    expect(screen.getByRole('alert').textContent).toBe('Failed to save check-in. Please try again.');
    expect(button('Restless').getAttribute('aria-pressed')).toBe('true');
    expect(button(/Calmex/).getAttribute('aria-pressed')).toBe('true');
    expect(backend.callsOf('log_dose')).toEqual([]);
    expect(changed).toBe(0);
  });
});

describe('opening and closing', () => {
  it('is titled by its type and resets its form when skipped', async () => {
    setup();
    const dialog = await open('afternoon');
    expect(dialog.getAttribute('aria-label')).toBe('Afternoon Check-in');
    await fireEvent.click(button('Overwhelmed'));
    await fireEvent.click(button('Skip'));
    expect(get(store.showCheckinModal)).toBe(false);
    await open('afternoon');
    expect(button('Overwhelmed').getAttribute('aria-pressed')).toBe('false');
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(get(store.showCheckinModal)).toBe(false);
  });

  it('loads the medications on each opening and says when there are none', async () => {
    setup({
      get_medication_profiles: () => {
        throw 'no pool';
      },
    });
    await open('morning');
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    expect(
      screen.getByText('No medications configured. Add them in Settings under Medication Tracking.'),
    ).toBeTruthy();
    expect(errors.some((e) => e.startsWith('Failed to load medication profiles:'))).toBe(true);
    await fireEvent.click(button('Close'));
    backend.handle('get_medication_profiles', () => PROFILES);
    await open('morning');
    // Closing reset the switch.
    await fireEvent.click(screen.getByRole('switch', { name: 'Log medication' }));
    await flush();
    expect(button(/Focusin/)).toBeTruthy();
    expect(backend.callsOf('get_medication_profiles')).toEqual([{ activeOnly: true }, { activeOnly: true }]);
  });
});

describe('the today row', () => {
  it('opens the check-in of the hour, then reads "Check-in saved" for 15 minutes', async () => {
    setup();
    now = at(11, 14, 0);
    await fireEvent.click(button('How are you feeling?'));
    await flush();
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Afternoon Check-in');
    await save();
    const row = screen.getByTestId('checkin-row');
    expect(row.textContent).toMatch(/Check-in saved\s*just now/);

    now = at(11, 14, 7);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(row.textContent).toMatch(/Check-in saved\s*7m ago/);
    now = at(11, 14, 15);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(row.textContent?.trim()).toBe('How are you feeling?');
  });
});
