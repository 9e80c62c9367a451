// Medication records for the views' tests, timed in local time.
import type { DoseLog, MedicationWithWindow } from '$lib/features/medication/commands';

export const local = (day: number, hour: number, minute = 0): Date => new Date(2026, 2, day, hour, minute);

export function dose(medicationId: string, at: Date, id = `dose-${medicationId}`): DoseLog {
  return { id, medicationId, actualTime: at.toISOString(), skipped: false, createdAt: at.toISOString() };
}

export function medication(fields: Partial<MedicationWithWindow> = {}): MedicationWithWindow {
  return {
    id: 'med',
    name: 'Med',
    medicationType: 'stimulant',
    onsetMinutes: 30,
    peakStartMinutes: 60,
    peakEndMinutes: 240,
    durationMinutes: 360,
    scheduledTimes: [],
    color: '#3B82F6',
    active: true,
    windowStatus: 'inactive',
    ...fields,
  };
}

/** Where a drawn piece sits on its bar, as the style says: [left, right] in percent. */
export function placeOf(element: Element): [number, number] {
  const style = (element as HTMLElement).style;
  const left = parseFloat(style.left);
  return [left, left + parseFloat(style.width || '0')];
}

/** Percent of the 16-hour axis at a local hour and minute. */
export const pct = (hour: number, minute = 0): number => (((hour - 6) * 60 + minute) / (16 * 60)) * 100;
