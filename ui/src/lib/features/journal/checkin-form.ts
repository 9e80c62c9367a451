// The check-in dialog's rules without the page: time fields, the sleep date, today's doses and
// the request it sends.
import type { DoseLog, MedicationProfileRecord } from '$lib/features/medication/commands';

/** What the dose rules read of a dose log. */
type DoseMark = Pick<DoseLog, 'medicationId' | 'actualTime'> & { skipped?: boolean };
import type {
  CheckinType,
  CreateMedicationLogRequest,
  CreateMoodEntryRequest,
} from '$lib/features/journal/commands';
import { todayLocalDate } from '$lib/util/time';

const pad2 = (n: number): string => String(n).padStart(2, '0');

/**
 * A typed bed or wake time as "HH:MM": anything but digits and ":" dropped, then exactly an hour
 * 0-23 and a minute 0-59; null when that is not what is left.
 */
export function normaliseTimeField(typed: string): string | null {
  const parts = typed.replace(/[^0-9:]/g, '').split(':');
  if (parts.length !== 2 || !/^\d{1,2}$/.test(parts[0]) || !/^\d{1,2}$/.test(parts[1])) return null;
  const hour = Number(parts[0]);
  const minute = Number(parts[1]);
  if (hour > 23 || minute > 59) return null;
  return `${pad2(hour)}:${pad2(minute)}`;
}

/** The night's date: yesterday when the bed hour is later than the wake hour (minutes aside). */
export function sleepDate(bedTime: string, wakeTime: string, now: Date): string {
  const bed = Number(bedTime.split(':')[0]);
  const wake = Number(wakeTime.split(':')[0]);
  if (bed > wake) return todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  return todayLocalDate(now);
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/** The profile's name as the dialog shows it. */
export function profileName(profile: MedicationProfileRecord | undefined): string | undefined {
  return typeof profile?.name === 'string' ? profile.name : undefined;
}

export function profileDosage(profile: MedicationProfileRecord | undefined): string | undefined {
  return text(profile?.dosage);
}

/** Whether the list holds a dose of the medication that was taken, not skipped. */
export function hasTakenDose(doses: readonly DoseMark[], medicationId: string): boolean {
  return doses.some((d) => d.medicationId === medicationId && d.skipped !== true);
}

/** The latest taken dose of the medication in the list, or null. */
export function latestTakenDose(doses: readonly DoseMark[], medicationId: string): Date | null {
  let latest: Date | null = null;
  for (const dose of doses) {
    if (dose.medicationId !== medicationId || dose.skipped === true) continue;
    const at = new Date(String(dose.actualTime));
    if (Number.isNaN(at.getTime())) continue;
    if (!latest || at > latest) latest = at;
  }
  return latest;
}

export interface CheckinForm {
  mood: number;
  energy: number;
  logSleep: boolean;
  bedTime: string;
  wakeTime: string;
  sleepQuality: number;
  wakeUps: number;
  /** In the order they were chosen. */
  symptoms: { symptomType: string; severity: number }[];
  logMedication: boolean;
  /** In the order they were selected. */
  selected: string[];
  notes: string;
}

export function defaultForm(): CheckinForm {
  return {
    mood: 5,
    energy: 5,
    logSleep: true,
    bedTime: '22:00',
    wakeTime: '07:00',
    sleepQuality: 3,
    wakeUps: 0,
    symptoms: [],
    logMedication: false,
    selected: [],
    notes: '',
  };
}

export function buildCheckinRequest(
  type: CheckinType,
  form: CheckinForm,
  profiles: readonly MedicationProfileRecord[],
  now: Date,
): CreateMoodEntryRequest {
  const request: CreateMoodEntryRequest = {
    entryType: type,
    moodScore: form.mood,
    energyScore: form.energy,
  };
  const notes = form.notes.trim();
  if (notes) request.notes = notes;
  if (type === 'morning' && form.logSleep) {
    request.sleep = {
      date: sleepDate(form.bedTime, form.wakeTime, now),
      bedTime: form.bedTime,
      wakeTime: form.wakeTime,
      qualityScore: form.sleepQuality,
      interruptions: form.wakeUps,
    };
  }
  if (form.symptoms.length > 0) {
    request.symptoms = form.symptoms.map(({ symptomType, severity }) => ({ symptomType, severity }));
  }
  if (form.logMedication && form.selected.length > 0) {
    request.medications = form.selected.map((id) => {
      const profile = profiles.find((p) => p.id === id);
      const medication: CreateMedicationLogRequest = {
        medicationName: profileName(profile) ?? 'Unknown',
      };
      const dosage = profileDosage(profile);
      if (dosage) medication.dosage = dosage;
      return medication;
    });
  }
  return request;
}
