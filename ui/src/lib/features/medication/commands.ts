import { defaultInvoker, type DateRange, type Invoker } from '$lib/ipc/invoker';

export type MedicationProfileRecord = { id: string } & Record<string, unknown>;
export type DoseLogRecord = { id: string } & Record<string, unknown>;

export type MedicationType = 'stimulant' | 'non_stimulant' | 'supplement' | 'other';
export type EffectivenessWindow = 'pre_onset' | 'ramping_up' | 'peak' | 'winding_down' | 'inactive';

export interface DoseLog {
  id: string;
  medicationId: string;
  scheduledTime?: string;
  actualTime: string;
  effectiveness?: number;
  sideEffects?: string;
  notes?: string;
  skipped: boolean;
  createdAt: string;
}

export interface MedicationProfile {
  id: string;
  name: string;
  dosage?: string;
  medicationType: MedicationType;
  onsetMinutes: number;
  peakStartMinutes: number;
  peakEndMinutes: number;
  durationMinutes: number;
  scheduledTimes: string[];
  color: string;
  active: boolean;
  notes?: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface MedicationWithWindow extends MedicationProfile {
  windowStatus: EffectivenessWindow;
  lastDose?: DoseLog;
}

/** What the profile form sends for both create and update; `active` is never sent. */
export interface MedicationProfileRequest {
  name: string;
  dosage?: string;
  medicationType: MedicationType;
  onsetMinutes: number;
  peakStartMinutes: number;
  peakEndMinutes: number;
  durationMinutes: number;
  scheduledTimes: string[];
  color: string;
  notes?: string;
}

export function getMedicationProfiles(
  activeOnly = true,
  call: Invoker = defaultInvoker,
): Promise<MedicationProfileRecord[]> {
  return call<MedicationProfileRecord[]>('get_medication_profiles', { activeOnly });
}

export function getDoseLogs(
  medicationId: string,
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<DoseLogRecord[]> {
  return call<DoseLogRecord[]>('get_dose_logs', { medicationId, ...range });
}

export function getMedicationProfilesWithWindows(
  call: Invoker = defaultInvoker,
): Promise<MedicationWithWindow[]> {
  return call<MedicationWithWindow[]>('get_medication_profiles_with_windows');
}

export function getTodayDoses(call: Invoker = defaultInvoker): Promise<DoseLog[]> {
  return call<DoseLog[]>('get_today_doses');
}

export function createMedicationProfile(
  request: MedicationProfileRequest,
  call: Invoker = defaultInvoker,
): Promise<MedicationProfile> {
  return call<MedicationProfile>('create_medication_profile', { request });
}

export function updateMedicationProfile(
  id: string,
  request: MedicationProfileRequest,
  call: Invoker = defaultInvoker,
): Promise<MedicationProfile | null> {
  return call<MedicationProfile | null>('update_medication_profile', { id, request });
}

export function deleteMedicationProfile(id: string, call: Invoker = defaultInvoker): Promise<boolean> {
  return call<boolean>('delete_medication_profile', { id });
}

/** Logs a dose taken now: the request carries the profile's id and nothing else. */
export function logDose(medicationId: string, call: Invoker = defaultInvoker): Promise<DoseLog> {
  return call<DoseLog>('log_dose', { request: { medicationId } });
}

export function deleteDoseLog(id: string, call: Invoker = defaultInvoker): Promise<boolean> {
  return call<boolean>('delete_dose_log', { id });
}
