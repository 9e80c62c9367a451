import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DoseLog, MedicationWithWindow } from '$lib/features/medication/commands';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import MedicationWidget from './MedicationWidget.svelte';
import { dose, local, medication, pct, placeOf } from './testing/records';

let backend: FakeBackend;

async function show(medications: MedicationWithWindow[], now: Date, todayDoses: DoseLog[] = []) {
  let doses = todayDoses;
  let nextDose = 0;
  backend = fakeBackend({
    get_medication_profiles_with_windows: () => medications,
    get_today_doses: () => doses,
    log_dose: (args) => {
      const logged = dose(String((args.request as { medicationId: string }).medicationId), now, `new-${++nextDose}`);
      doses = [...doses, logged];
      return logged;
    },
    delete_dose_log: () => true,
  });
  const onopenSettings = vi.fn();
  render(MedicationWidget, {
    call: backend.invoke,
    clock: () => now,
    settings: readable({ use24HourTime: true }),
    onopenSettings,
  });
  await vi.advanceTimersByTimeAsync(0);
  return { onopenSettings };
}

const row = (id = 'med') => screen.getAllByTestId('widget-row').find((r) => r.dataset.medication === id)!;
const phasesOf = (id = 'med') => [...row(id).querySelectorAll('[data-phase]')];

beforeEach(() => {
  vi.useFakeTimers({ now: local(5, 12) });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('MedicationWidget bar', () => {
  it('draws a dose at 21:30 up to 22:00 and nothing after', async () => {
    await show(
      [medication({ onsetMinutes: 45, peakStartMinutes: 90, peakEndMinutes: 420, durationMinutes: 600,
        windowStatus: 'pre_onset', lastDose: dose('med', local(5, 21, 30)) })],
      local(5, 21, 40),
    );
    expect(phasesOf().map(placeOf)).toEqual([[expect.closeTo(pct(21, 30), 6), expect.closeTo(100, 6)]]);
    expect(within(row()).getByTestId('dose-marker').getAttribute('title')).toBe('Dose taken at 21:30');
    expect(within(row()).getByTestId('widget-status').textContent).toBe('Kicking in (35m left)');
  });

  it("draws yesterday's 20:00 dose up to 20:00 today, the current phase undimmed, and no marker", async () => {
    await show(
      [medication({ onsetMinutes: 60, peakStartMinutes: 240, peakEndMinutes: 720, durationMinutes: 1440,
        windowStatus: 'winding_down', lastDose: dose('med', local(4, 20)) })],
      local(5, 10),
    );
    const drawn = phasesOf();
    expect(placeOf(drawn[0])[0]).toBeCloseTo(0, 6);
    expect(placeOf(drawn.at(-1)!)[1]).toBeCloseTo(pct(20), 6);
    expect(drawn.map((p) => [p.getAttribute('data-phase'), p.getAttribute('data-dimmed')])).toEqual([
      ['peak', 'true'],
      ['winding_down', 'false'],
    ]);
    expect(within(row()).queryByTestId('dose-marker')).toBeNull();
    expect(within(row()).getByTestId('widget-status').textContent).toBe('Wearing off (10h 0m left)');
  });

  it('shows a run-out dose undimmed, "Not active" and no time left', async () => {
    await show([medication({ windowStatus: 'inactive', lastDose: dose('med', local(5, 6)) })], local(5, 13));
    const drawn = phasesOf();
    expect(drawn.length).toBe(4);
    expect(drawn.every((p) => p.getAttribute('data-dimmed') === 'false')).toBe(true);
    expect(within(row()).getByTestId('widget-status').textContent).toBe('Not active');
  });

  it('draws no now-line at 05:30', async () => {
    await show([medication({ windowStatus: 'pre_onset', lastDose: dose('med', local(5, 5, 20)) })], local(5, 5, 30));
    expect(within(row()).queryByTestId('now-line')).toBeNull();
    expect(within(row()).queryByTestId('dose-marker')).toBeNull();
  });
});

describe('MedicationWidget actions', () => {
  it('"Next:" skips a medication taken today', async () => {
    await show(
      [
        medication({ id: 'a', name: 'Alpha', scheduledTimes: ['08:00', '14:00'] }),
        medication({ id: 'b', name: 'Beta', scheduledTimes: ['18:30'] }),
      ],
      local(5, 12),
      [dose('a', local(5, 8))],
    );
    expect(screen.getByTestId('next-dose').textContent).toBe('Next: Beta @ 18:30');
  });

  it('logs a dose from the menu, where a medication taken today is disabled', async () => {
    await show(
      [medication({ id: 'a', name: 'Alpha' }), medication({ id: 'b', name: 'Beta' })],
      local(5, 12),
      [dose('a', local(5, 8))],
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Log Dose' }));
    const alpha = screen.getByRole('menuitem', { name: /Alpha/ }) as HTMLButtonElement;
    expect(alpha.disabled).toBe(true);
    await fireEvent.click(screen.getByRole('menuitem', { name: /Beta/ }));
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf('log_dose')).toEqual([{ request: { medicationId: 'b' } }]);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByTestId('undo-bar').textContent).toContain('Beta taken');
  });

  it('raises openSettings from "Set Up" and "Manage"', async () => {
    const { onopenSettings } = await show([], local(5, 12));
    expect(screen.getByTestId('medication-widget').textContent).toContain('Track your ADHD medications');
    await fireEvent.click(screen.getByRole('button', { name: 'Set Up' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Manage' }));
    expect(onopenSettings.mock.calls).toEqual([[{ tab: 'medications' }], [{ tab: 'medications' }]]);
  });

  it('refreshes silently every minute and on "medication-data-changed", never sending it', async () => {
    await show([medication()], local(5, 12));
    const loads = () => backend.callsOf('get_medication_profiles_with_windows').length;
    expect(loads()).toBe(1);
    window.dispatchEvent(new CustomEvent('medication-data-changed'));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(loads()).toBe(3);
    expect(screen.queryByRole('status', { name: 'Loading medications' })).toBeNull();
  });

  it('shows the details of one medication at a time', async () => {
    await show(
      [medication({ id: 'a', name: 'Alpha', durationMinutes: 630, lastDose: dose('a', local(5, 8)) }), medication({ id: 'b' })],
      local(5, 12),
    );
    await fireEvent.click(within(row('a')).getByRole('button', { name: 'Details' }));
    expect(within(row('a')).getByTestId('widget-details').textContent).toContain('Now: 12:00');
    expect(within(row('a')).getByTestId('widget-details').textContent).toContain('Dose taken at 08:00 · Duration: ~11h');
    await fireEvent.click(within(row('b')).getByRole('button', { name: 'Details' }));
    expect(within(row('a')).queryByTestId('widget-details')).toBeNull();
    expect(within(row('b')).getByRole('button', { name: 'Hide details' })).toBeTruthy();
  });
});
