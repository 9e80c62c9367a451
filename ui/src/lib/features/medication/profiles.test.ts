import { describe, expect, it } from 'vitest';
import type { DoseLog, MedicationWithWindow } from '$lib/features/medication/commands';
import {
  addScheduledTime,
  applyPreset,
  emptyForm,
  formOfProfile,
  nextScheduledDose,
  PRESETS,
  profileRequest,
} from './profiles';

const medication = (fields: Partial<MedicationWithWindow>): MedicationWithWindow => ({
  id: 'm',
  name: 'Med',
  medicationType: 'stimulant',
  onsetMinutes: 30,
  peakStartMinutes: 60,
  peakEndMinutes: 240,
  durationMinutes: 360,
  scheduledTimes: [],
  color: '#0D9488',
  active: true,
  windowStatus: 'inactive',
  ...fields,
});

const doseOf = (medicationId: string, skipped = false): DoseLog => ({
  id: `d-${medicationId}`,
  medicationId,
  actualTime: '2026-03-05T07:00:00Z',
  skipped,
  createdAt: '2026-03-05T07:00:00Z',
});

describe('the profile request', () => {
  it('sends the defaults for emptied minute fields and rounds the others', () => {
    const form = { ...emptyForm(), name: 'A', onsetMinutes: null, peakStartMinutes: undefined, peakEndMinutes: 200.6, durationMinutes: 12.4 };
    expect(profileRequest(form)).toEqual({
      name: 'A',
      medicationType: 'stimulant',
      onsetMinutes: 30,
      peakStartMinutes: 60,
      peakEndMinutes: 201,
      durationMinutes: 12,
      scheduledTimes: [],
      color: '#0D9488',
    });
  });

  it('leaves out an emptied dosage and notes so the stored ones stay, and never sends active', () => {
    const form = formOfProfile(medication({ dosage: '20mg', notes: 'with food', scheduledTimes: ['08:00'] }));
    expect(profileRequest(form)).toMatchObject({ dosage: '20mg', notes: 'with food', scheduledTimes: ['08:00'] });
    const emptied = profileRequest({ ...form, dosage: '', notes: '' });
    expect(Object.keys(emptied)).not.toContain('dosage');
    expect(Object.keys(emptied)).not.toContain('notes');
    expect(Object.keys(emptied)).not.toContain('active');
  });

  it('a preset fills the timing and keeps the scheduled times and notes', () => {
    const form = applyPreset({ ...emptyForm(), scheduledTimes: ['07:30'], notes: 'n' }, PRESETS[5]);
    expect(form).toMatchObject({
      name: 'Strattera',
      medicationType: 'non_stimulant',
      onsetMinutes: 60,
      durationMinutes: 1440,
      color: '#F59E0B',
      scheduledTimes: ['07:30'],
      notes: 'n',
    });
    expect(applyPreset(emptyForm(), { name: 'X' })).toMatchObject({ medicationType: 'stimulant', onsetMinutes: 30, durationMinutes: 360, color: '#0D9488' });
  });

  it('adds a scheduled time once, sorted as text', () => {
    expect(addScheduledTime(['12:00', '08:00'], '09:30')).toEqual(['08:00', '09:30', '12:00']);
    expect(addScheduledTime(['08:00'], '08:00')).toEqual(['08:00']);
    expect(addScheduledTime(['08:00'], '')).toEqual(['08:00']);
  });
});

describe('the next scheduled dose', () => {
  const now = new Date(2026, 2, 5, 9, 15);
  it('skips a medication taken today even with a later time left', () => {
    const meds = [
      medication({ id: 'a', name: 'Early', scheduledTimes: ['08:00', '13:00'] }),
      medication({ id: 'b', name: 'Late', scheduledTimes: ['17:00'] }),
    ];
    expect(nextScheduledDose(meds, [doseOf('a')], now)).toEqual({ name: 'Late', time: '17:00' });
    expect(nextScheduledDose(meds, [], now)).toEqual({ name: 'Early', time: '13:00' });
  });

  it('counts a skipped dose as not taken and a time equal to now as past', () => {
    const meds = [medication({ id: 'a', name: 'A', scheduledTimes: ['09:15', '10:00'] })];
    expect(nextScheduledDose(meds, [doseOf('a', true)], now)).toEqual({ name: 'A', time: '10:00' });
    expect(nextScheduledDose([medication({ scheduledTimes: ['09:15'] })], [], now)).toBeNull();
  });
});
