// The today page's nudge: one short suggestion drawn from the hour, the task lists, the latest
// check-in and the user's insights.
import type { MoodEntryRecord } from '$lib/features/journal/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { todayLocalDate } from '$lib/util/time';
import type { PatternInsight } from './types';

export type NudgeType =
  | 'start_day'
  | 'no_progress'
  | 'energy_dip'
  | 'low_mood'
  | 'high_energy'
  | 'peak_hour'
  | 'break_reminder';

export type NudgeColor = 'mint' | 'peach' | 'lilac';

export interface Nudge {
  id: string;
  type: NudgeType;
  title: string;
  message: string;
  icon: string;
  color: NudgeColor;
  /** Higher wins. */
  priority: number;
}

export interface NudgeInputs {
  /** The local hour the card last renewed. */
  hour: number;
  now: Date;
  todayTasks: readonly TaskRecord[];
  inboxTasks: readonly TaskRecord[];
  allTasks: readonly TaskRecord[];
  sessionActive: boolean;
  elapsedSeconds: number;
  entries: readonly MoodEntryRecord[];
  insights: readonly PatternInsight[];
}

const CHECKIN_WINDOW_MS = 2 * 60 * 60 * 1000;
const BREAK_AFTER_SECONDS = 90 * 60;
const NEUTRAL_SCORE = 5;

const ICONS: Record<NudgeType, string> = {
  energy_dip: 'overwhelm-cup',
  low_mood: 'brain-fog',
  no_progress: 'overwhelm-spiral',
  start_day: 'overwhelm-spiral',
  break_reminder: 'overwhelm-spiral',
  high_energy: 'progress',
  peak_hour: 'progress',
};

/** The hour an insight's title names: the first "9 AM", "3pm" or "15:00" in it; null when none. */
export function insightHour(title: string): number | null {
  const m = /(\d+)\s*(AM|PM)/i.exec(title);
  if (!m) {
    const full = /\b(\d{1,2}):00\b/.exec(title);
    const h = full ? Number(full[1]) : NaN;
    return h >= 0 && h <= 23 ? h : null;
  }
  const h = Number(m[1]);
  if (h < 1 || h > 12) return null;
  const pm = m[2].toUpperCase() === 'PM';
  if (h === 12) return pm ? 12 : 0;
  return pm ? h + 12 : h;
}

function hourOf(insights: readonly PatternInsight[], type: string): number | null {
  const insight = insights.find((i) => i.insightType === type);
  return insight ? insightHour(insight.title) : null;
}

function latestEntry(entries: readonly MoodEntryRecord[]): { entry: MoodEntryRecord; at: number } | null {
  let latest: { entry: MoodEntryRecord; at: number } | null = null;
  for (const entry of entries) {
    const at = Date.parse(entry.recordedAt);
    if (Number.isFinite(at) && (latest === null || at > latest.at)) latest = { entry, at };
  }
  return latest;
}

const score = (x: unknown): number =>
  typeof x === 'number' && Number.isFinite(x) ? x : NEUTRAL_SCORE;

function completedToday(tasks: readonly TaskRecord[], now: Date): boolean {
  const today = todayLocalDate(now);
  return tasks.some((t) => {
    if (t.status !== 'done' || !t.completedAt) return false;
    const at = new Date(t.completedAt);
    return !Number.isNaN(at.getTime()) && todayLocalDate(at) === today;
  });
}

type Candidate = Omit<Nudge, 'id' | 'icon'> & { suffix?: string | number };

/** Every nudge that applies now, in candidate order. */
export function nudgeCandidates(inputs: NudgeInputs): Nudge[] {
  const { hour: h, now, todayTasks, inboxTasks, sessionActive, insights } = inputs;
  const out: Candidate[] = [];

  if (h >= 8 && h < 10 && todayTasks.length === 0 && inboxTasks.length > 0) {
    out.push({
      type: 'start_day',
      title: 'Good morning',
      message: `You have ${inboxTasks.length} tasks in your inbox. Schedule one to start your day with intention.`,
      color: 'mint',
      priority: 8,
    });
  }
  if (h >= 12 && h < 14 && !completedToday(inputs.allTasks, now) && !sessionActive) {
    out.push({
      type: 'no_progress',
      title: 'Still time to win today',
      message:
        'No tasks completed yet, but the day is far from over. Pick one small task to build momentum.',
      color: 'peach',
      priority: 7,
    });
  }
  const dip = hourOf(insights, 'energy_dip_time');
  if (h >= 8 && h <= 18 && dip !== null && Math.abs(dip - h) <= 1 && !sessionActive) {
    out.push({
      type: 'energy_dip',
      title: 'Energy dip incoming',
      message:
        'Your data shows this is when your energy tends to drop. Consider a break or lighter tasks.',
      color: 'lilac',
      priority: 6,
      suffix: h,
    });
  }
  const latest = latestEntry(inputs.entries);
  if (latest && now.getTime() - latest.at < CHECKIN_WINDOW_MS) {
    const { entry } = latest;
    if (score(entry.moodScore) < 4) {
      out.push({
        type: 'low_mood',
        title: "Feeling low? That's okay",
        message: 'Progress beats perfection. Try one tiny task, or take a break if you need it.',
        color: 'lilac',
        priority: 9,
        suffix: entry.id,
      });
    }
    if (score(entry.energyScore) > 7 && !sessionActive && inboxTasks.length > 0) {
      out.push({
        type: 'high_energy',
        title: 'Energy is high',
        message: 'Great time to tackle something challenging. Ride this wave.',
        color: 'mint',
        priority: 8,
        suffix: entry.id,
      });
    }
  }
  const peak = hourOf(insights, 'peak_productivity_hour');
  if (peak === h && !sessionActive && (todayTasks.length > 0 || inboxTasks.length > 0)) {
    out.push({
      type: 'peak_hour',
      title: 'Your peak hour',
      message: "This is typically when you're most productive. Focus on your most important task.",
      color: 'mint',
      priority: 7,
    });
  }
  if (sessionActive && inputs.elapsedSeconds >= BREAK_AFTER_SECONDS) {
    out.push({
      type: 'break_reminder',
      title: 'Time for a break?',
      message: "You've been focused for 90+ minutes. A short break can boost your next session.",
      color: 'peach',
      priority: 5,
      suffix: h,
    });
  }

  // The date in the id makes a dismissal last the day; the suffix narrows it to an hour or entry.
  const day = now.toDateString();
  return out.map(({ suffix, ...nudge }) => ({
    ...nudge,
    id: suffix === undefined ? `${nudge.type}-${day}` : `${nudge.type}-${day}-${suffix}`,
    icon: ICONS[nudge.type],
  }));
}

/** The nudge to show: the highest priority not dismissed, the earliest among equals. */
export function chooseNudge(inputs: NudgeInputs, dismissed: ReadonlySet<string>): Nudge | null {
  let best: Nudge | null = null;
  for (const nudge of nudgeCandidates(inputs)) {
    if (!dismissed.has(nudge.id) && (best === null || nudge.priority > best.priority)) best = nudge;
  }
  return best;
}
