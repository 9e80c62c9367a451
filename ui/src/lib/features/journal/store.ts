// The window's check-ins: today's status, the last week's entries and sleep, the dialog's open
// flag and type, and when to prompt. Shared by the frame (prompt, dialog host, sync reload), the
// today row, the trophies page and the thought-trap feed.
import { derived, get, writable, type Readable } from 'svelte/store';
import { getSettings } from '$lib/features/settings/commands';
import {
  createMoodEntry,
  getMoodEntries,
  getSleepLogs,
  getTodayCheckinStatus,
  logQuickEnergy,
  type CheckinType,
  type CreateMoodEntryRequest,
  type MoodEntryRecord,
  type SleepLogRecord,
} from '$lib/features/journal/commands';
import { defaultInvoker, type DateRange, type Invoker } from '$lib/ipc/invoker';
import type { Settings } from '$lib/ipc/records';
import { progressionStore, type ProgressionStore } from '$lib/features/progression/store';
import { isFiniteNumber, mean, oneDecimal } from '$lib/util/number';
import { createQuietGate, type QuietGate } from '$lib/util/quiet';
import { mondayKey, todayLocalDate } from '$lib/util/time';

export type { CheckinType };

export const CHECKIN_TYPES: readonly CheckinType[] = ['morning', 'afternoon', 'evening'];

export const CHECKIN_TITLES: Record<CheckinType, string> = {
  morning: 'Morning Check-in',
  afternoon: 'Afternoon Check-in',
  evening: 'Evening Check-in',
};

export interface CheckinStatus {
  morningCompleted: boolean;
  afternoonCompleted: boolean;
  eveningCompleted: boolean;
}

export interface CheckinPrefs {
  morning: boolean;
  afternoon: boolean;
  evening: boolean;
}

export interface WeeklyMoodSummary {
  avgMood: number;
  avgEnergy: number;
  count: number;
}

export interface SleepSummary {
  avgHours: number;
  avgQuality: number;
  count: number;
}

export const SYMPTOM_ORDER = [
  'inattention',
  'hyperactivity',
  'impulsivity',
  'emotional_dysregulation',
  'overwhelm',
  'anxiety',
  'brain_fog',
  'hyperfocus',
  'time_blindness',
  'sensory_overload',
  'rejection_sensitivity',
] as const;

export type SymptomType = (typeof SYMPTOM_ORDER)[number];

export const SYMPTOM_LABELS: Record<SymptomType, string> = {
  inattention: 'Unfocused',
  hyperactivity: 'Restless',
  impulsivity: 'Impulsive',
  emotional_dysregulation: 'Big emotions',
  overwhelm: 'Overwhelmed',
  anxiety: 'Anxious',
  brain_fog: 'Brain fog',
  hyperfocus: 'Hyperfocused',
  time_blindness: 'Time blind',
  sensory_overload: 'Sensory overload',
  rejection_sensitivity: 'Rejection sensitive',
};

const NO_STATUS: CheckinStatus = {
  morningCompleted: false,
  afternoonCompleted: false,
  eveningCompleted: false,
};

const roundedMean = (values: number[]): number => oneDecimal(mean(values));

export function weeklyMoodSummaryOf(entries: readonly MoodEntryRecord[]): WeeklyMoodSummary {
  return {
    avgMood: roundedMean(entries.map((e) => e.moodScore).filter(isFiniteNumber)),
    avgEnergy: roundedMean(entries.map((e) => e.energyScore).filter(isFiniteNumber)),
    count: entries.length,
  };
}

/** Hour and minute of a stored time of day ("HH:MM" or "HH:MM:SS"), or null. */
function hourMinute(value: unknown): [number, number] | null {
  if (typeof value !== 'string') return null;
  const match = /^(\d{1,2}):(\d{1,2})/.exec(value);
  return match ? [Number(match[1]), Number(match[2])] : null;
}

export function sleepSummaryOf(logs: readonly SleepLogRecord[]): SleepSummary {
  const hours: number[] = [];
  for (const log of logs) {
    const bed = hourMinute(log.bedTime);
    const wake = hourMinute(log.wakeTime);
    if (!bed || !wake) continue;
    let h = wake[0] - bed[0] + (wake[1] - bed[1]) / 60;
    if (h < 0) h += 24;
    hours.push(h);
  }
  return {
    avgHours: roundedMean(hours),
    avgQuality: roundedMean(logs.map((l) => l.qualityScore).filter(isFiniteNumber)),
    count: logs.length,
  };
}

/** The type a hand-opened check-in records at this hour. */
export function checkinTypeForHour(hour: number): CheckinType {
  if (hour < 12) return 'morning';
  if (hour < 17) return 'afternoon';
  return 'evening';
}

/** Distinct (local date, type) pairs of the daily check-ins recorded since this week's Monday. */
export function weekCheckinCount(entries: readonly MoodEntryRecord[], now: Date): number {
  const monday = mondayKey(now);
  const seen = new Set<string>();
  for (const entry of entries) {
    if (entry.entryType === 'quick') continue;
    const at = new Date(entry.recordedAt);
    if (Number.isNaN(at.getTime())) continue;
    const day = todayLocalDate(at);
    if (day >= monday) seen.add(`${day} ${entry.entryType}`);
  }
  return seen.size;
}

/** The last 7 days: from the local date 7 days back to today, both included. */
function lastWeek(now: Date): DateRange {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 7);
  return { startDate: todayLocalDate(start), endDate: todayLocalDate(now) };
}

function statusOf(answer: unknown): CheckinStatus {
  const a = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    morningCompleted: a.morningCompleted === true,
    afternoonCompleted: a.afternoonCompleted === true,
    eveningCompleted: a.eveningCompleted === true,
  };
}

export interface CheckinStoreDeps {
  call?: Invoker;
  clock?: () => Date;
  progression?: Pick<ProgressionStore, 'reconcileMoodCheckins'>;
}

/** The frame's `checkinStore` port, and what the pages and dialogs read of check-ins. */
export interface CheckinStore {
  todayStatus: Readable<CheckinStatus>;
  recentEntries: Readable<MoodEntryRecord[]>;
  recentSleepLogs: Readable<SleepLogRecord[]>;
  loading: Readable<boolean>;
  showCheckinModal: Readable<boolean>;
  checkinType: Readable<CheckinType>;
  weeklyMoodSummary: Readable<WeeklyMoodSummary>;
  sleepSummary: Readable<SleepSummary>;
  loadTodayStatus(): Promise<void>;
  reconcileCheckinQuests(): void;
  loadRecentEntries(): Promise<void>;
  loadRecentSleepLogs(): Promise<void>;
  /** The saved check-in, or null when the back end refused it. */
  createEntry(request: CreateMoodEntryRequest): Promise<MoodEntryRecord | null>;
  logEnergy(score: number): Promise<MoodEntryRecord | null>;
  openCheckin(type: CheckinType): void;
  closeCheckin(): void;
  dismissIfCompleted(): void;
  shouldPromptCheckin(prefs?: CheckinPrefs): CheckinType | null;
  markCheckinPrompted(type: CheckinType): void;
  init(): Promise<void>;
}

export function createCheckinStore(deps: CheckinStoreDeps = {}): CheckinStore {
  const call = deps.call ?? defaultInvoker;
  const clock = deps.clock ?? (() => new Date());
  const progression = deps.progression ?? progressionStore;

  const todayStatus = writable<CheckinStatus>({ ...NO_STATUS });
  const recentEntries = writable<MoodEntryRecord[]>([]);
  const recentSleepLogs = writable<SleepLogRecord[]>([]);
  const busy = writable(0);
  const showCheckinModal = writable(false);
  const checkinType = writable<CheckinType>('morning');

  // In memory only: a reload of the interface prompts again.
  let promptedDate = '';
  const prompted = new Set<CheckinType>();

  async function whileLoading<T>(work: () => Promise<T>): Promise<T> {
    busy.update((n) => n + 1);
    try {
      return await work();
    } finally {
      busy.update((n) => n - 1);
    }
  }

  function reconcileCheckinQuests(): void {
    try {
      const s = get(todayStatus);
      const today = [s.morningCompleted, s.afternoonCompleted, s.eveningCompleted].filter(Boolean)
        .length;
      progression.reconcileMoodCheckins(today, weekCheckinCount(get(recentEntries), clock()));
    } catch (e) {
      console.error('Failed to reconcile check-in quests:', e);
    }
  }

  async function loadTodayStatus(): Promise<void> {
    try {
      todayStatus.set(statusOf(await getTodayCheckinStatus(call)));
    } catch (e) {
      console.error('Failed to load today check-in status:', e);
      return;
    }
    reconcileCheckinQuests();
  }

  function loadRecentEntries(): Promise<void> {
    return whileLoading(async () => {
      try {
        const entries = await getMoodEntries(lastWeek(clock()), call);
        if (!Array.isArray(entries)) throw new Error('the reply is not a list');
        recentEntries.set(entries);
      } catch (e) {
        console.error('Failed to load recent mood entries:', e);
      }
    });
  }

  async function loadRecentSleepLogs(): Promise<void> {
    try {
      const logs = await getSleepLogs(lastWeek(clock()), call);
      if (!Array.isArray(logs)) throw new Error('the reply is not a list');
      recentSleepLogs.set(logs);
    } catch (e) {
      console.error('Failed to load recent sleep logs:', e);
    }
  }

  function createEntry(request: CreateMoodEntryRequest): Promise<MoodEntryRecord | null> {
    return whileLoading(async () => {
      let entry: MoodEntryRecord;
      try {
        entry = await createMoodEntry(request, call);
      } catch (e) {
        console.error('Failed to create mood entry:', e);
        return null;
      }
      await loadRecentEntries();
      await loadTodayStatus();
      await loadRecentSleepLogs();
      return entry;
    });
  }

  async function logEnergy(score: number): Promise<MoodEntryRecord | null> {
    try {
      const entry = await logQuickEnergy(score, call);
      await loadRecentEntries();
      return entry;
    } catch (e) {
      console.error('Failed to log energy:', e);
      return null;
    }
  }

  function shouldPromptCheckin(
    prefs: CheckinPrefs = { morning: true, afternoon: true, evening: true },
  ): CheckinType | null {
    const now = clock();
    const today = todayLocalDate(now);
    if (today !== promptedDate) {
      prompted.clear();
      promptedDate = today;
    }
    const h = now.getHours();
    const s = get(todayStatus);
    if (prefs.morning && h >= 7 && h < 12 && !s.morningCompleted && !prompted.has('morning'))
      return 'morning';
    if (prefs.afternoon && h >= 12 && h < 17 && !s.afternoonCompleted && !prompted.has('afternoon'))
      return 'afternoon';
    if (prefs.evening && h >= 18 && !s.eveningCompleted && !prompted.has('evening'))
      return 'evening';
    return null;
  }

  return {
    todayStatus: { subscribe: todayStatus.subscribe },
    recentEntries: { subscribe: recentEntries.subscribe },
    recentSleepLogs: { subscribe: recentSleepLogs.subscribe },
    loading: derived(busy, (n) => n > 0),
    showCheckinModal: { subscribe: showCheckinModal.subscribe },
    checkinType: { subscribe: checkinType.subscribe },
    weeklyMoodSummary: derived(recentEntries, weeklyMoodSummaryOf),
    sleepSummary: derived(recentSleepLogs, sleepSummaryOf),
    loadTodayStatus,
    reconcileCheckinQuests,
    loadRecentEntries,
    loadRecentSleepLogs,
    createEntry,
    logEnergy,
    openCheckin(type) {
      checkinType.set(type);
      showCheckinModal.set(true);
    },
    closeCheckin() {
      showCheckinModal.set(false);
    },
    dismissIfCompleted() {
      if (!get(showCheckinModal)) return;
      const s = get(todayStatus);
      const done: Record<CheckinType, boolean> = {
        morning: s.morningCompleted,
        afternoon: s.afternoonCompleted,
        evening: s.eveningCompleted,
      };
      if (done[get(checkinType)]) showCheckinModal.set(false);
    },
    shouldPromptCheckin,
    markCheckinPrompted(type) {
      prompted.add(type);
    },
    async init() {
      await Promise.all([loadTodayStatus(), loadRecentEntries(), loadRecentSleepLogs()]);
    },
  };
}

export interface CheckinPromptDeps {
  store: Pick<CheckinStore, 'shouldPromptCheckin' | 'markCheckinPrompted' | 'openCheckin'>;
  call?: Invoker;
  /** The prompt opens only in a moment without input, so it takes no click meant for the page. */
  quiet?: Pick<QuietGate, 'wait'>;
}

/**
 * One evaluation of the prompt, as the frame runs it on its schedule: nothing before the first
 * sync (or its offline fallback), and the settings read afresh, since another device may have
 * changed them since the settings store loaded. The dialog waits for a quiet moment and is
 * evaluated again then, so one saved meanwhile is not prompted.
 */
export function createCheckinPrompt(deps: CheckinPromptDeps): {
  checkinPromptCheck(autoStartEnabled: boolean): Promise<void>;
} {
  const call = deps.call ?? defaultInvoker;
  let quiet = deps.quiet;
  let waiting = false;
  return {
    async checkinPromptCheck(autoStartEnabled) {
      if (!autoStartEnabled || waiting) return;
      let settings: Partial<Settings>;
      try {
        settings = await getSettings(call);
      } catch (e) {
        console.error('Failed to read settings for the check-in prompt:', e);
        return;
      }
      // A key the record lacks has the back end's default, which is on.
      const on = (key: keyof Settings): boolean => settings?.[key] !== false;
      if (!on('moodCheckinsEnabled')) return;
      const prefs: CheckinPrefs = {
        morning: on('morningCheckinEnabled'),
        afternoon: on('afternoonCheckinEnabled'),
        evening: on('eveningCheckinEnabled'),
      };
      if (!deps.store.shouldPromptCheckin(prefs)) return;
      quiet ??= createQuietGate();
      waiting = true;
      try {
        await quiet.wait();
      } finally {
        waiting = false;
      }
      const type = deps.store.shouldPromptCheckin(prefs);
      if (!type) return;
      deps.store.markCheckinPrompted(type);
      deps.store.openCheckin(type);
    },
  };
}

export const checkinStore = createCheckinStore();
export const checkinPrompt = createCheckinPrompt({ store: checkinStore });

/** Opens the check-in of the hour (before 12 morning, before 17 afternoon, else evening). */
export function openCheckinForNow(
  store: Pick<CheckinStore, 'openCheckin'> = checkinStore,
  now: Date = new Date(),
): void {
  store.openCheckin(checkinTypeForHour(now.getHours()));
}
