import { defaultInvoker, type DateRange, type Invoker } from '../invoker';

export type MedicationProfileRecord = { id: string } & Record<string, unknown>;
export type DoseLogRecord = { id: string } & Record<string, unknown>;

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

// The check-in dialog's dose reads and writes.

export function getTodayDoses(call: Invoker = defaultInvoker): Promise<DoseLogRecord[]> {
  return call<DoseLogRecord[]>('get_today_doses');
}

export function logDose(
  request: { medicationId: string },
  call: Invoker = defaultInvoker,
): Promise<DoseLogRecord> {
  return call<DoseLogRecord>('log_dose', { request });
}
