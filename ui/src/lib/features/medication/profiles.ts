// The profile form's values and the request it sends, the presets it can start from, and the
// day's questions the views ask of the dose list: taken today, and which dose comes next.
import type {
  DoseLog,
  MedicationProfile,
  MedicationProfileRequest,
  MedicationType,
  MedicationWithWindow,
} from '$lib/features/medication/commands';

export const MINUTE_FIELDS = ['onsetMinutes', 'peakStartMinutes', 'peakEndMinutes', 'durationMinutes'] as const;
export type MinuteField = (typeof MINUTE_FIELDS)[number];

export const MINUTE_DEFAULTS: Record<MinuteField, number> = {
  onsetMinutes: 30,
  peakStartMinutes: 60,
  peakEndMinutes: 240,
  durationMinutes: 360,
};

export const MINUTE_LABELS: Record<MinuteField, string> = {
  onsetMinutes: 'Onset (mins)',
  peakStartMinutes: 'Peak Start (mins)',
  peakEndMinutes: 'Peak End (mins)',
  durationMinutes: 'Duration (mins)',
};

export const MEDICATION_TYPES: { value: MedicationType; label: string }[] = [
  { value: 'stimulant', label: 'Stimulant' },
  { value: 'non_stimulant', label: 'Non-Stimulant' },
  { value: 'supplement', label: 'Supplement' },
  { value: 'other', label: 'Other' },
];

export const SWATCHES = ['#0D9488', '#3B82F6', '#14B8A6', '#EC4899', '#F59E0B', '#10B981', '#EF4444', '#6366F1'];
export const DEFAULT_COLOR = SWATCHES[0];

export interface Preset {
  name: string;
  medicationType: MedicationType;
  onsetMinutes: number;
  peakStartMinutes: number;
  peakEndMinutes: number;
  durationMinutes: number;
  color: string;
}

const preset = (
  name: string,
  medicationType: MedicationType,
  [onsetMinutes, peakStartMinutes, peakEndMinutes, durationMinutes]: number[],
  color: string,
): Preset => ({ name, medicationType, onsetMinutes, peakStartMinutes, peakEndMinutes, durationMinutes, color });

export const PRESETS: readonly Preset[] = [
  preset('Adderall IR', 'stimulant', [30, 60, 180, 300], '#3B82F6'),
  preset('Adderall XR', 'stimulant', [45, 90, 420, 600], '#3B82F6'),
  preset('Vyvanse', 'stimulant', [60, 120, 480, 720], '#F97316'),
  preset('Ritalin IR', 'stimulant', [20, 60, 120, 240], '#10B981'),
  preset('Concerta', 'stimulant', [30, 90, 360, 600], '#10B981'),
  preset('Strattera', 'non_stimulant', [60, 240, 720, 1440], '#F59E0B'),
  preset('Wellbutrin', 'non_stimulant', [120, 240, 480, 1440], '#F59E0B'),
];

/** The picker's type word: only stimulants are named as such. */
export function presetTypeLabel(type: MedicationType): string {
  return type === 'stimulant' ? 'Stimulant' : 'Non-stimulant';
}

/** The form's values; a minute field holds what the number input gives, empty included. */
export interface ProfileForm {
  name: string;
  dosage: string;
  medicationType: MedicationType;
  onsetMinutes: number | null | undefined;
  peakStartMinutes: number | null | undefined;
  peakEndMinutes: number | null | undefined;
  durationMinutes: number | null | undefined;
  color: string;
  scheduledTimes: string[];
  notes: string;
}

export function emptyForm(): ProfileForm {
  return {
    name: '',
    dosage: '',
    medicationType: 'stimulant',
    ...MINUTE_DEFAULTS,
    color: DEFAULT_COLOR,
    scheduledTimes: [],
    notes: '',
  };
}

export function formOfProfile(profile: MedicationProfile): ProfileForm {
  return {
    name: profile.name,
    dosage: profile.dosage ?? '',
    medicationType: profile.medicationType,
    onsetMinutes: profile.onsetMinutes,
    peakStartMinutes: profile.peakStartMinutes,
    peakEndMinutes: profile.peakEndMinutes,
    durationMinutes: profile.durationMinutes,
    color: profile.color,
    scheduledTimes: [...profile.scheduledTimes],
    notes: profile.notes ?? '',
  };
}

/** A preset fills the timing, kind, name and colour; scheduled times and notes stay. */
export function applyPreset(form: ProfileForm, chosen: Partial<Preset>): ProfileForm {
  return {
    ...form,
    name: chosen.name ?? '',
    medicationType: chosen.medicationType ?? 'stimulant',
    onsetMinutes: chosen.onsetMinutes ?? MINUTE_DEFAULTS.onsetMinutes,
    peakStartMinutes: chosen.peakStartMinutes ?? MINUTE_DEFAULTS.peakStartMinutes,
    peakEndMinutes: chosen.peakEndMinutes ?? MINUTE_DEFAULTS.peakEndMinutes,
    durationMinutes: chosen.durationMinutes ?? MINUTE_DEFAULTS.durationMinutes,
    color: chosen.color ?? DEFAULT_COLOR,
  };
}

// An emptied field (or one the input could not read as a number) sends its default.
function minutes(value: number | string | null | undefined, field: MinuteField): number {
  if (value === null || value === undefined || value === '') return MINUTE_DEFAULTS[field];
  const n = Number(value);
  return Number.isFinite(n) ? Math.round(n) : MINUTE_DEFAULTS[field];
}

/**
 * The request of both create and update. Empty dosage and notes are left out, so an update
 * keeps the stored ones; `active` is never sent.
 */
export function profileRequest(form: ProfileForm): MedicationProfileRequest {
  const request: MedicationProfileRequest = {
    name: form.name,
    medicationType: form.medicationType,
    onsetMinutes: minutes(form.onsetMinutes, 'onsetMinutes'),
    peakStartMinutes: minutes(form.peakStartMinutes, 'peakStartMinutes'),
    peakEndMinutes: minutes(form.peakEndMinutes, 'peakEndMinutes'),
    durationMinutes: minutes(form.durationMinutes, 'durationMinutes'),
    scheduledTimes: [...form.scheduledTimes],
    color: form.color,
  };
  if (form.dosage) request.dosage = form.dosage;
  if (form.notes) request.notes = form.notes;
  return request;
}

/** The list with the time added, sorted as text; an empty or listed time changes nothing. */
export function addScheduledTime(times: string[], time: string): string[] {
  if (!time || times.includes(time)) return times;
  return [...times, time].sort();
}

export function takenToday(medicationId: string, todayDoses: DoseLog[]): boolean {
  return todayDoses.some((dose) => dose.medicationId === medicationId && !dose.skipped);
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

/**
 * The next scheduled dose not yet taken today: the earliest scheduled "HH:MM" after now's,
 * compared as text, among the active profiles.
 */
export function nextScheduledDose(
  medications: MedicationWithWindow[],
  todayDoses: DoseLog[],
  now: Date,
): { name: string; time: string } | null {
  const current = `${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
  let next: { name: string; time: string } | null = null;
  for (const medication of medications) {
    if (medication.active === false || takenToday(medication.id, todayDoses)) continue;
    for (const time of medication.scheduledTimes ?? []) {
      if (time > current && (next === null || time < next.time)) next = { name: medication.name, time };
    }
  }
  return next;
}
