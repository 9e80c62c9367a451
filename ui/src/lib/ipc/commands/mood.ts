import { defaultInvoker, type DateRange, type Invoker } from '../invoker';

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
