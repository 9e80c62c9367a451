import { defaultInvoker, type DateRange, type Invoker } from '$lib/ipc/invoker';

export interface MoodEntryRecord {
  id: string;
  entryType: string;
  moodScore?: number | null;
  energyScore?: number | null;
  recordedAt: string;
  notes?: string | null;
  createdAt: string;
  [key: string]: unknown;
}

export type SleepLogRecord = { id: string } & Record<string, unknown>;

export function getMoodEntries(
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<MoodEntryRecord[]> {
  return call<MoodEntryRecord[]>('get_mood_entries', { ...range });
}

export function getSleepLogs(
  range: DateRange,
  call: Invoker = defaultInvoker,
): Promise<SleepLogRecord[]> {
  return call<SleepLogRecord[]>('get_sleep_logs', { ...range });
}

// The check-in commands.

export type CheckinType = 'morning' | 'afternoon' | 'evening';

export interface TodayCheckinStatus {
  morningCompleted: boolean;
  afternoonCompleted: boolean;
  eveningCompleted: boolean;
  [key: string]: unknown;
}

export interface CreateSleepLogRequest {
  date: string;
  bedTime: string;
  wakeTime: string;
  qualityScore: number;
  interruptions: number;
}

export interface CreateSymptomRequest {
  symptomType: string;
  severity: number;
}

export interface CreateMedicationLogRequest {
  medicationName: string;
  dosage?: string;
}

export interface CreateMoodEntryRequest {
  entryType: CheckinType;
  moodScore: number;
  energyScore: number;
  notes?: string;
  sleep?: CreateSleepLogRequest;
  symptoms?: CreateSymptomRequest[];
  medications?: CreateMedicationLogRequest[];
}

export function createMoodEntry(
  request: CreateMoodEntryRequest,
  call: Invoker = defaultInvoker,
): Promise<MoodEntryRecord> {
  return call<MoodEntryRecord>('create_mood_entry', { request });
}

export function logQuickEnergy(
  energyScore: number,
  call: Invoker = defaultInvoker,
): Promise<MoodEntryRecord> {
  return call<MoodEntryRecord>('log_quick_energy', { energyScore });
}

export function getTodayCheckinStatus(call: Invoker = defaultInvoker): Promise<TodayCheckinStatus> {
  return call<TodayCheckinStatus>('get_today_checkin_status');
}
