// The pattern detectors: each reads at least a week of metrics and yields one insight or none.
import type {
  DayOfWeekProductivityRecord,
  HourlyProductivityRecord,
} from '$lib/features/insights/commands';
import {
  average,
  CONFIDENCE_RANK,
  confidenceOf,
  count,
  dayNumber,
  formatDuration,
  hourLabel,
  mean,
  oneDecimal,
  pluralUnlessOne,
} from './format';
import type { InsightInputs, PatternInsight } from './types';

/** Days of metrics a full profile needs; below it there are no pattern insights. */
export const FULL_PROFILE_DAYS = 7;

type Found = Omit<PatternInsight, 'id' | 'insightType' | 'confidence' | 'detectedAt'> & {
  key: string | number;
  strength: number;
};
type Detector = { type: string; detect: (inputs: InsightInputs) => Found | null };

const DAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

const percentCapped = (x: number): number => Math.min(100, Math.round(x));

/** The first row with the highest score. */
function best<T>(rows: readonly T[], score: (row: T) => number): T {
  return rows.reduce((a, b) => (score(b) > score(a) ? b : a));
}

function peakHour({ hourly, use24Hour }: InsightInputs): Found | null {
  const rows = hourly.filter((r) => count(r.tasksCompleted) > 0 || count(r.focusMinutes) > 0);
  if (rows.length < 5) return null;
  const focus = (r: HourlyProductivityRecord): number =>
    count(r.productiveMinutes) > 0 || count(r.restorativeMinutes) > 0
      ? count(r.productiveMinutes)
      : count(r.focusMinutes);
  const score = (r: HourlyProductivityRecord): number =>
    count(r.tasksCompleted) * 0.4 + (focus(r) / 60) * 0.4 + count(r.sessionsStarted) * 0.2;
  const top = best(rows, score);
  const total = rows.reduce((sum, r) => sum + score(r), 0);
  const share = score(top) / total;
  if (!(score(top) > 0) || share < 0.25) return null;

  const samples = Math.max(1, count(top.sampleCount));
  const tasks = Math.round(count(top.tasksCompleted) / samples);
  const minutes = Math.min(60, Math.round(count(top.focusMinutes) / samples));
  const parts: string[] = [];
  if (tasks > 0) parts.push(`You complete about ${tasks} task${pluralUnlessOne(tasks)}`);
  if (minutes > 0) parts.push(`focus for ${formatDuration(minutes)}`);
  const hour = count(top.hour);
  const label = hourLabel(hour, use24Hour);
  // Both figures can round to 0 on a thin hour: then there is no second sentence to write.
  const detail = parts.length > 0 ? ` ${parts.join(' and ')} per session around this time.` : '';
  return {
    key: hour,
    strength: share * 2,
    confidencePercent: percentCapped(share * 200),
    title: `Peak Hour: ${label}`,
    description: `You're most productive around ${label}.${detail}`,
    recommendation: `Schedule your most important tasks around ${label} when your productivity is highest.`,
    dataPoints: rows.length,
  };
}

function bestDayOfWeek({ weekday }: InsightInputs): Found | null {
  const rows = weekday.filter((r) => count(r.tasksCompleted) > 0 || count(r.focusMinutes) > 0);
  if (rows.length < 3) return null;
  const score = (r: DayOfWeekProductivityRecord): number =>
    count(r.tasksCompleted) * 0.5 + (count(r.focusMinutes) / 60) * 0.5;
  const top = best(rows, score);
  const total = rows.reduce((sum, r) => sum + score(r), 0);
  const share = score(top) / total;
  if (!(score(top) > 0) || share < 0.15) return null;

  const samples = Math.max(1, count(top.sampleCount));
  const tasks = Math.round(count(top.tasksCompleted) / samples);
  const minutes = Math.min(480, Math.round(count(top.focusMinutes) / samples));
  const day = count(top.day);
  const name = top.dayName || DAY_NAMES[day] || String(day);
  return {
    key: day,
    strength: share * 3,
    confidencePercent: percentCapped(share * 300),
    title: `Best Day: ${name}`,
    description: `${name}s are your most productive days. You average ${tasks} task${pluralUnlessOne(tasks)} and ${formatDuration(minutes)} of focus.`,
    recommendation: `Plan challenging work for ${name}s when you have more energy.`,
    dataPoints: rows.length,
  };
}

function energyDip({ hourly, use24Hour }: InsightInputs): Found | null {
  const rows = hourly.flatMap((r) => {
    const energy = average(r.avgEnergy);
    return energy !== null && count(r.sampleCount) >= 2 ? [{ hour: count(r.hour), energy }] : [];
  });
  if (rows.length < 5) return null;
  const low = best(rows, (r) => -r.energy);
  const avg = mean(rows.map((r) => r.energy));
  // An average of 0 leaves nothing to dip from.
  if (!(avg > 0)) return null;
  const drop = (avg - low.energy) / avg;
  if (drop < 0.15) return null;
  const label = hourLabel(low.hour, use24Hour);
  return {
    key: low.hour,
    strength: drop,
    confidencePercent: Math.round(drop * 100),
    title: `Energy Dip: ${label}`,
    description: `Your energy tends to dip around ${label}. Average energy: ${oneDecimal(low.energy)}/10.`,
    recommendation: `Schedule breaks or low-effort tasks around ${label}. Consider a short walk or snack.`,
    dataPoints: rows.length,
  };
}

function productivityWindow({ hourly, use24Hour }: InsightInputs): Found | null {
  const scores = new Array<number>(24).fill(0);
  for (const r of hourly) {
    const h = r.hour;
    if (Number.isInteger(h) && h >= 0 && h < 24) {
      scores[h] = count(r.tasksCompleted) + count(r.focusMinutes) / 60 + count(r.sessionsStarted);
    }
  }
  const total = scores.reduce((sum, s) => sum + s, 0);
  if (!(total > 0)) return null;
  const threshold = 0.8 * (total / 24);

  let top = { start: 0, length: 0, sum: 0 };
  let run = { start: 0, length: 0, sum: 0 };
  const close = (): void => {
    if (run.length > top.length || run.sum > top.sum) top = run;
    run = { start: 0, length: 0, sum: 0 };
  };
  scores.forEach((score, hour) => {
    if (score > threshold) {
      if (run.length === 0) run.start = hour;
      run.length++;
      run.sum += score;
    } else if (run.length > 0) {
      close();
    }
  });
  if (run.length > 0) close();
  if (top.length < 2) return null;

  const end = top.start + top.length - 1;
  const from = hourLabel(top.start, use24Hour);
  const to = hourLabel((end + 1) % 24, use24Hour);
  const share = top.sum / total;
  return {
    key: `${top.start}-${end}`,
    strength: share * 2,
    confidencePercent: percentCapped(share * 200),
    title: `Productivity Window: ${from} - ${to}`,
    description: `You have a ${top.length}-hour productivity window from ${from} to ${to}.`,
    recommendation: `Protect this window for deep work. Avoid scheduling meetings during ${from} - ${to}.`,
    dataPoints: top.length,
  };
}

function moodPattern({ daily }: InsightInputs): Found | null {
  const rows = daily.flatMap((r) => {
    const mood = average(r.avgMood);
    const tasks = count(r.tasksCompleted);
    return mood !== null && tasks >= 1 ? [{ mood, tasks }] : [];
  });
  if (rows.length < 7) return null;
  const moodMean = mean(rows.map((r) => r.mood));
  const tasksMean = mean(rows.map((r) => r.tasks));
  let cov = 0;
  let moodVar = 0;
  let tasksVar = 0;
  for (const r of rows) {
    cov += (r.mood - moodMean) * (r.tasks - tasksMean);
    moodVar += (r.mood - moodMean) ** 2;
    tasksVar += (r.tasks - tasksMean) ** 2;
  }
  const denominator = Math.sqrt(moodVar * tasksVar);
  if (denominator === 0) return null;
  const r = cov / denominator;
  const strength = Math.abs(r);
  if (strength < 0.3) return null;
  const common = {
    strength,
    confidencePercent: Math.round(strength * 100),
    dataPoints: rows.length,
  };
  return r > 0
    ? {
        ...common,
        key: 'positive',
        title: 'Mood-Productivity Link',
        description: `Your productivity tends to increase when your mood is better. Average mood: ${oneDecimal(moodMean)}/10.`,
        recommendation: 'Start your day with activities that boost your mood to set up for productivity.',
      }
    : {
        ...common,
        key: 'negative',
        title: 'Mood Impact Detected',
        description:
          'You tend to complete more tasks when pushing through lower moods. Consider energy management strategies.',
        recommendation: 'Track what helps you stay productive on low-energy days.',
      };
}

function consistencyStreak({ daily }: InsightInputs): Found | null {
  const rows = [...daily].sort((a, b) => dayNumber(a.date) - dayNumber(b.date));
  let current = 0;
  let longest = 0;
  let productive = 0;
  let previous = Number.NaN;
  for (const row of rows) {
    const day = dayNumber(row.date);
    if (day - previous > 1) current = 0;
    previous = day;
    if (count(row.tasksCompleted) >= 1 || count(row.focusMinutes) >= 15) {
      current++;
      productive++;
      longest = Math.max(longest, current);
    } else {
      current = 0;
    }
  }
  if (longest < 3) return null;
  const share = productive / rows.length;
  const common = {
    key: longest,
    strength: share,
    confidencePercent: Math.round(share * 100),
    dataPoints: rows.length,
  };
  return current > 0
    ? {
        ...common,
        title: `${current}-Day Streak Active!`,
        description: `You're on a ${current}-day productivity streak! Keep it going.`,
        recommendation: 'Maintain your streak by completing at least one task today.',
      }
    : {
        ...common,
        title: `Longest Streak: ${longest} Days`,
        description: `Your longest streak was ${longest} consecutive productive days. You've been productive ${productive} of the last ${rows.length} days.`,
        recommendation: 'Try to build a new streak by setting small daily goals.',
      };
}

const SESSION_BUCKETS = [
  { name: 'short', label: '15-20 minutes', fits: (avg: number) => avg < 20 },
  { name: 'pomodoro', label: '25 minutes (Pomodoro)', fits: (avg: number) => avg <= 30 },
  { name: 'medium', label: '30-45 minutes', fits: (avg: number) => avg <= 45 },
  { name: 'long', label: '45+ minutes', fits: () => true },
] as const;

const SESSION_ADVICE: Readonly<Record<string, string>> = {
  short: 'Try gradually increasing session length by 5 minutes.',
  long: 'Great deep work capacity! Make sure to take adequate breaks.',
};

function optimalSession({ daily }: InsightInputs): Found | null {
  const averages = daily
    .filter((r) => count(r.focusSessionsCount) > 0 && count(r.focusMinutes) > 0)
    .map((r) => Math.min(count(r.focusMinutes), 1440) / count(r.focusSessionsCount));
  if (averages.length < 7) return null;
  const counts = SESSION_BUCKETS.map(() => 0);
  for (const avg of averages) counts[SESSION_BUCKETS.findIndex((b) => b.fits(avg))]++;
  // A later bucket wins ties.
  let top = 0;
  counts.forEach((n, i) => {
    if (n >= counts[top]) top = i;
  });
  const share = counts[top] / averages.length;
  if (share < 0.3) return null;
  const bucket = SESSION_BUCKETS[top];
  return {
    key: bucket.name,
    strength: share,
    confidencePercent: Math.round(share * 100),
    title: `Optimal Session: ${bucket.label}`,
    description: `Your focus sessions average ${formatDuration(Math.round(mean(averages)))}. ${bucket.label} sessions seem to work best for you.`,
    recommendation: SESSION_ADVICE[bucket.name] ?? 'Your session length is ideal. Stick with what works.',
    dataPoints: averages.length,
  };
}

const DETECTORS: readonly Detector[] = [
  { type: 'peak_productivity_hour', detect: peakHour },
  { type: 'best_day_of_week', detect: bestDayOfWeek },
  { type: 'energy_dip_time', detect: energyDip },
  { type: 'productivity_window', detect: productivityWindow },
  { type: 'mood_pattern', detect: moodPattern },
  { type: 'consistency_streak', detect: consistencyStreak },
  { type: 'focus_session_optimal', detect: optimalSession },
];

/** The pattern insights, highest confidence first; none below a week of daily rows. */
export function patternInsights(inputs: InsightInputs): PatternInsight[] {
  if (inputs.daily.length < FULL_PROFILE_DAYS) return [];
  const at = inputs.now.getTime();
  const detectedAt = inputs.now.toISOString();
  const found = DETECTORS.flatMap(({ type, detect }) => {
    const hit = detect(inputs);
    if (!hit) return [];
    const { key, strength, ...rest } = hit;
    const confidence = confidenceOf(strength);
    return [{ id: `${type}-${key}-${at}`, insightType: type, confidence, detectedAt, ...rest }];
  });
  // Array sort is stable: equal confidences keep the detectors' order.
  return found.sort((a, b) => CONFIDENCE_RANK[b.confidence] - CONFIDENCE_RANK[a.confidence]);
}
