// The badge metrics: the statistics row and the level as they are, and four habits taken as the
// larger of the tracked badge field and a recount over the stored sessions, so a badge earned
// before tracking began (or on a device that tracked less) still counts.
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { EARLY_BEFORE_HOUR, NIGHT_FROM_HOUR, type BadgeFields } from '$lib/features/badges/tracking';
import { count } from '$lib/util/number';
import { logicalDate } from '$lib/util/time';
import type { BadgeMetrics } from './catalogue';

export interface Recounted {
  early: boolean;
  night: boolean;
  restCount: number;
  creativeMinutes: number;
  daysActive: number;
}

export const NOTHING_RECOUNTED: Readonly<Recounted> = Object.freeze({
  early: false,
  night: false,
  restCount: 0,
  creativeMinutes: 0,
  daysActive: 0,
});

const MINUTE_MS = 60_000;

/** An instant's date, or null when the text is not one. */
export function instant(text: unknown): Date | null {
  if (typeof text !== 'string' || text === '') return null;
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? null : at;
}


/**
 * The habits over lists of ended sessions and their tasks; sessions with unreadable instants count
 * for nothing. The back end's `get_session_habits` counts the same over the database.
 */
export function recount(sessions: readonly FocusSessionRecord[], tasks: readonly TaskRecord[]): Recounted {
  const categories = new Map(tasks.map((t) => [t.id, (t.category ?? '').toLowerCase()]));
  const days = new Set<string>();
  const out = { ...NOTHING_RECOUNTED };
  for (const session of sessions) {
    const start = instant(session.startedAt);
    const end = instant(session.endedAt);
    if (!start || !end) continue;
    const hour = start.getHours();
    if (hour < EARLY_BEFORE_HOUR) out.early = true;
    if (hour >= NIGHT_FROM_HOUR) out.night = true;
    days.add(logicalDate(start));
    const category = session.taskId ? categories.get(session.taskId) : undefined;
    if (category === 'rest') out.restCount += 1;
    if (category === 'creative') {
      const whole = Math.floor((end.getTime() - start.getTime()) / MINUTE_MS);
      const paused = Math.floor(count(session.pausedDurationSeconds) / 60);
      out.creativeMinutes += Math.max(0, whole - paused);
    }
  }
  out.daysActive = days.size;
  return out;
}

export interface MetricSources {
  stats: { totalFocusMinutes?: unknown; tasksCompleted?: unknown; longestStreakDays?: unknown } | null;
  level: number;
  fields: BadgeFields;
  recounted: Recounted;
}

export function badgeMetrics({ stats, level, fields, recounted }: MetricSources): BadgeMetrics {
  return {
    totalFocusMinutes: count(stats?.totalFocusMinutes),
    tasksCompleted: count(stats?.tasksCompleted),
    longestStreak: count(stats?.longestStreakDays),
    level: count(level),
    earlySession: fields.hasEarlySession || recounted.early,
    nightSession: fields.hasNightSession || recounted.night,
    restSessions: Math.max(fields.breakSessionsCompleted, recounted.restCount),
    creativeMinutes: Math.max(fields.creativeMinutes, recounted.creativeMinutes),
    daysActive: Math.max(fields.daysActive, recounted.daysActive),
  };
}

/** The habits as answered, each field at its default when missing or of another type. */
export function recountedOf(answer: unknown): Recounted {
  const a = (answer ?? {}) as Partial<Record<keyof Recounted, unknown>>;
  return {
    early: a.early === true,
    night: a.night === true,
    restCount: count(a.restCount),
    creativeMinutes: count(a.creativeMinutes),
    daysActive: count(a.daysActive),
  };
}

/**
 * Runs the recount: the back end counts the habits over the stored sessions (recount's rules),
 * so the page never fetches the whole history. A run asked for while one is under way is
 * dropped; a failed run logs and answers null so the caller keeps what it had.
 */
export function createRecounter(load: () => Promise<unknown>) {
  let running = false;
  return async function run(): Promise<Recounted | null> {
    if (running) return null;
    running = true;
    try {
      return recountedOf(await load());
    } catch (e) {
      console.error('Badge metric recompute failed:', e);
      return null;
    } finally {
      running = false;
    }
  };
}
