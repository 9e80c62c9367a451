// The badge fields of the progression record: rest sessions, creative minutes, the calendar days
// with a finished session and whether one ran early or late. They live in the record (and sync
// with it); this store reads them and adds to them after each session.
import { derived, type Readable } from 'svelte/store';
import { num, texts, type ProgressionRecord } from '$lib/features/progression/record';
import { progressionStore, type ProgressionStore } from '$lib/features/progression/store';
import { todayLocalDate } from '$lib/util/time';

/** The badge fields of the progression record; `deepFocusMinutes` is carried, nothing adds to it. */
export type BadgeFields = Pick<
  ProgressionRecord,
  | 'breakSessionsCompleted'
  | 'creativeMinutes'
  | 'daysActive'
  | 'activeDates'
  | 'hasEarlySession'
  | 'hasNightSession'
  | 'deepFocusMinutes'
>;

/** A session before this local hour is early, one from the other late. */
export const EARLY_BEFORE_HOUR = 8;
export const NIGHT_FROM_HOUR = 22;

/** The fields of a record, each at its default when missing or of another type. */
export function badgeFieldsOf(record: Partial<ProgressionRecord>): BadgeFields {
  return {
    breakSessionsCompleted: num(record.breakSessionsCompleted),
    creativeMinutes: num(record.creativeMinutes),
    daysActive: num(record.daysActive),
    activeDates: texts(record.activeDates),
    hasEarlySession: record.hasEarlySession === true,
    hasNightSession: record.hasNightSession === true,
    deepFocusMinutes: num(record.deepFocusMinutes),
  };
}

export interface BadgeTrackingStore extends Readable<BadgeFields> {
  /** After a finished session: its credited minutes and its task's category, if any. */
  trackSessionComplete(minutes: number, category: string | null | undefined): void;
  markActiveToday(): void;
}

export interface BadgeTrackingDeps {
  progression?: Pick<ProgressionStore, 'subscribe' | 'updateBadgeFields'>;
  clock?: () => Date;
}

function addActiveDate(record: ProgressionRecord, date: string): void {
  const dates = texts(record.activeDates);
  if (!dates.includes(date)) dates.push(date);
  record.activeDates = dates;
  record.daysActive = dates.length;
}

export function createBadgeTrackingStore(deps: BadgeTrackingDeps = {}): BadgeTrackingStore {
  const progression = deps.progression ?? progressionStore;
  const clock = deps.clock ?? (() => new Date());
  const fields = derived(progression, (record) => badgeFieldsOf(record));

  return {
    subscribe: fields.subscribe,
    trackSessionComplete(minutes, category) {
      const now = clock();
      const kind = (category ?? '').toLowerCase();
      const credited = Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
      progression.updateBadgeFields((record) => {
        if (kind === 'rest') record.breakSessionsCompleted = num(record.breakSessionsCompleted) + 1;
        if (kind === 'creative') record.creativeMinutes = num(record.creativeMinutes) + credited;
        addActiveDate(record, todayLocalDate(now));
        if (now.getHours() < EARLY_BEFORE_HOUR) record.hasEarlySession = true;
        if (now.getHours() >= NIGHT_FROM_HOUR) record.hasNightSession = true;
      });
    },
    markActiveToday() {
      const today = todayLocalDate(clock());
      progression.updateBadgeFields((record) => addActiveDate(record, today));
    },
  };
}

export const badgeTracking = createBadgeTrackingStore();
