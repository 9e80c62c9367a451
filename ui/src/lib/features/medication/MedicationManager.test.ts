import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DoseLog, MedicationWithWindow } from '$lib/features/medication/commands';
import { fakeBackend, type CommandHandler, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import MedicationManager from './MedicationManager.svelte';
import { dose, local, medication } from './testing/records';

const NOW = local(5, 12);
let backend: FakeBackend;

async function show(
  medications: MedicationWithWindow[],
  { todayDoses = [] as DoseLog[], handlers = {} as Record<string, CommandHandler> } = {},
) {
  let doses = todayDoses;
  let logged = 0;
  backend = fakeBackend({
    get_medication_profiles_with_windows: () => medications,
    get_today_doses: () => doses,
    log_dose: (args) => {
      const made = dose(String((args.request as { medicationId: string }).medicationId), NOW, `new-${++logged}`);
      doses = [...doses, made];
      return made;
    },
    delete_dose_log: () => true,
    create_medication_profile: (args) => ({ id: 'created', ...(args.request as object) }),
    update_medication_profile: (args) => ({ id: args.id, ...(args.request as object) }),
    delete_medication_profile: () => true,
    ...handlers,
  });
  render(MedicationManager, { call: backend.invoke, clock: () => NOW, settings: readable({ use24HourTime: true }) });
  await vi.advanceTimersByTimeAsync(0);
}

const card = (name: string) => screen.getAllByTestId('medication-card').find((c) => c.textContent?.includes(name))!;
const banner = () => screen.queryByTestId('medication-error')?.textContent?.trim() ?? null;
const settle = () => vi.advanceTimersByTimeAsync(0);

const ALPHA = medication({ id: 'a', name: 'Alpha', dosage: '10mg', peakStartMinutes: 90, peakEndMinutes: 420, durationMinutes: 600 });
const BETA = medication({ id: 'b', name: 'Beta', notes: 'with food' });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.style.overflow = '';
});

describe('MedicationManager lists', () => {
  it('shows the timeline and one card per medication, taken ones with their time', async () => {
    await show([{ ...ALPHA, lastDose: dose('a', local(5, 8)) }, BETA], { todayDoses: [dose('a', local(5, 8))] });
    expect(screen.getByText("Today's Timeline")).toBeTruthy();
    expect(screen.getAllByTestId('chart-row').length).toBe(2);
    expect(card('Alpha').textContent).toContain('10h duration');
    expect(card('Alpha').textContent).toContain('Peak: 1h 30m-7h');
    expect(within(card('Alpha')).getByTestId('taken').textContent).toContain('Taken 08:00');
    expect(within(card('Beta')).getByRole('button', { name: 'Take Now' })).toBeTruthy();
  });

  it('shows the empty state, whose button opens the picker', async () => {
    await show([]);
    expect(screen.getByTestId('medication-empty').textContent).toContain('No medications tracked');
    await fireEvent.click(screen.getByRole('button', { name: 'Choose from common medications' }));
    expect(screen.getByRole('dialog', { name: 'Choose medication template' })).toBeTruthy();
  });

  it('a failed load keeps the lists, shows the banner for 5 s; a failed refresh only logs', async () => {
    let fail = false;
    await show([ALPHA], {
      handlers: {
        get_medication_profiles_with_windows: () => {
          if (fail) throw 'db locked';
          return [ALPHA];
        },
      },
    });
    fail = true;
    window.dispatchEvent(new CustomEvent('medication-data-changed'));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to refresh medications:', 'db locked');
    expect(banner()).toBeNull();
    expect(screen.getAllByTestId('medication-card').length).toBe(1);

    await fireEvent.click(screen.getByRole('button', { name: 'Take Now' }));
    await settle();
    expect(banner()).toContain('Failed to load medications');
    expect(screen.getAllByTestId('medication-card').length).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(banner()).toBeNull();
  });
});

describe('MedicationManager take and undo', () => {
  it('two takes within 5 s leave only the second undoable', async () => {
    await show([ALPHA, BETA]);
    await fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'Take Now' }));
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    await fireEvent.click(within(card('Beta')).getByRole('button', { name: 'Take Now' }));
    await settle();
    expect(screen.getByTestId('undo-bar').textContent).toContain('Beta taken');
    // The first take's timer would have run out here; the second restarted it.
    await vi.advanceTimersByTimeAsync(3000);
    await fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await settle();
    expect(backend.callsOf('delete_dose_log')).toEqual([{ id: 'new-2' }]);
    expect(screen.queryByTestId('undo-bar')).toBeNull();
    expect(backend.callsOf('log_dose')).toEqual([{ request: { medicationId: 'a' } }, { request: { medicationId: 'b' } }]);
  });

  it('the bar goes after 5 s, and dismissing it forgets the dose', async () => {
    await show([ALPHA, BETA]);
    await fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'Take Now' }));
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    expect(screen.queryByTestId('undo-bar')).toBeNull();
    await fireEvent.click(within(card('Beta')).getByRole('button', { name: 'Take Now' }));
    await settle();
    await fireEvent.click(within(screen.getByTestId('undo-bar')).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('undo-bar')).toBeNull();
    expect(backend.callsOf('delete_dose_log')).toEqual([]);
  });

  it.each([
    ['log_dose', 'Take Now', 'Failed to log dose'],
    ['delete_dose_log', 'Undo', 'Failed to undo dose'],
  ])('a failing %s shows "%s"', async (cmd, _button, message) => {
    await show([ALPHA], { handlers: { [cmd]: () => Promise.reject('offline') } });
    if (cmd === 'delete_dose_log') {
      await fireEvent.click(screen.getByRole('button', { name: 'Take Now' }));
      await settle();
      await fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    } else {
      await fireEvent.click(screen.getByRole('button', { name: 'Take Now' }));
    }
    await settle();
    expect(banner()).toContain(message);
    expect(console.error).toHaveBeenCalledWith(`${message}:`, 'offline');
    expect(screen.queryByTestId('undo-bar')).toBeNull();
  });
});

describe('MedicationManager profile form', () => {
  it('emptying the onset sends 30, and an emptied dosage is left out', async () => {
    await show([ALPHA]);
    await fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'Edit' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit medication' });
    await fireEvent.input(within(dialog).getByLabelText('Onset (mins)'), { target: { value: '' } });
    await fireEvent.input(within(dialog).getByLabelText('Dosage'), { target: { value: '' } });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    await settle();
    const [sent] = backend.callsOf('update_medication_profile');
    expect(sent.id).toBe('a');
    expect(sent.request).toMatchObject({ name: 'Alpha', onsetMinutes: 30, peakStartMinutes: 90, durationMinutes: 600 });
    expect(Object.keys(sent.request as object)).not.toContain('dosage');
    expect(Object.keys(sent.request as object)).not.toContain('active');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a preset fills the add form; a failed save keeps it open with its values', async () => {
    await show([ALPHA], { handlers: { create_medication_profile: () => Promise.reject('disk full') } });
    await fireEvent.click(screen.getByRole('button', { name: '+ From Template' }));
    expect(document.body.style.overflow).toBe('hidden');
    const picker = screen.getByRole('dialog', { name: 'Choose medication template' });
    expect(picker.textContent).toContain('Non-stimulant • 24h duration');
    await fireEvent.click(within(picker).getByRole('button', { name: /Vyvanse/ }));
    const form = screen.getByRole('dialog', { name: 'Add medication' });
    expect((within(form).getByLabelText(/Name/) as HTMLInputElement).value).toBe('Vyvanse');
    expect((within(form).getByLabelText('Duration (mins)') as HTMLInputElement).value).toBe('720');
    await fireEvent.click(within(form).getByRole('button', { name: 'Add Medication' }));
    await settle();
    expect(backend.callsOf('create_medication_profile')[0].request).toMatchObject({
      name: 'Vyvanse', medicationType: 'stimulant', onsetMinutes: 60, peakStartMinutes: 120, peakEndMinutes: 480,
      durationMinutes: 720, color: '#F97316', scheduledTimes: [],
    });
    expect(banner()).toContain('Failed to add medication');
    expect((within(form).getByLabelText(/Name/) as HTMLInputElement).value).toBe('Vyvanse');
    await fireEvent.keyDown(form, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.body.style.overflow).toBe('');
  });

  it('"+ Custom" opens an empty form whose submit waits for a name', async () => {
    await show([ALPHA]);
    await fireEvent.click(screen.getByRole('button', { name: '+ Custom' }));
    const form = screen.getByRole('dialog', { name: 'Add medication' });
    const submit = within(form).getByRole('button', { name: 'Add Medication' }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    expect((within(form).getByLabelText('Peak End (mins)') as HTMLInputElement).value).toBe('240');
    await fireEvent.input(within(form).getByLabelText(/Name/), { target: { value: 'Fish oil' } });
    expect(submit.disabled).toBe(false);
  });
});

describe('MedicationManager delete', () => {
  it('says the dose history goes with the profile, and deletes on confirmation', async () => {
    await show([ALPHA]);
    await fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('dialog', { name: 'Confirm deletion' });
    expect(dialog.textContent).toContain('Are you sure you want to delete Alpha?');
    expect(dialog.textContent).toContain('This also deletes its dose history.');
    expect(dialog.textContent).not.toContain('preserved');
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(backend.callsOf('delete_medication_profile')).toEqual([{ id: 'a' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancel deletes nothing; a failed delete closes with the banner', async () => {
    await show([ALPHA], { handlers: { delete_medication_profile: () => Promise.reject('busy') } });
    await fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'Delete' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(backend.callsOf('delete_medication_profile')).toEqual([]);
    await fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'Delete' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(banner()).toContain('Failed to delete medication');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
