// The micro-insight cards: short observations that already work with a day or two of metrics.
import type { DailyMetricsRecord } from '$lib/features/insights/commands';
import {
  average,
  count,
  dayNumber,
  formatDuration,
  hourLabel,
  mean,
  oneDecimal,
  plural,
} from './format';
import type { InsightInputs, MicroInsight } from './types';

type Card = (inputs: InsightInputs) => MicroInsight | null;

const minutesOf = (row: DailyMetricsRecord): number => count(row.focusMinutes);
const tasksOf = (row: DailyMetricsRecord): number => count(row.tasksCompleted);
const isActive = (row: DailyMetricsRecord): boolean => minutesOf(row) > 0 || tasksOf(row) > 0;

const dailySummary: Card = ({ today }) => {
  const { focusMinutes: minutes, tasksCompleted: tasks } = today;
  if (minutes <= 0 && tasks <= 0) return null;
  const parts: string[] = [];
  if (minutes > 0) parts.push(`${formatDuration(minutes)} focused`);
  if (tasks > 0) parts.push(`${tasks} task${plural(tasks)} done`);
  return {
    type: 'daily_summary',
    title: 'Today',
    value: minutes,
    description: `${parts.join(', ')}.`,
    accentColor: 'teal',
    dataPoints: 1,
    category: 'celebration',
  };
};

const firstSession: Card = ({ daily, today }) => {
  if (daily.length > 1 || today.sessionsStarted !== 1 || today.focusMinutes <= 0) return null;
  return {
    type: 'first_session',
    title: 'First session',
    value: today.focusMinutes,
    description: `${today.focusMinutes} minutes focused. Great start.`,
    accentColor: 'teal',
    dataPoints: 1,
    category: 'celebration',
  };
};

const firstTask: Card = ({ daily, today }) => {
  if (daily.length > 1 || today.tasksCompleted !== 1) return null;
  return {
    type: 'first_task',
    title: 'First task',
    value: 1,
    description: "First task completed. You're building momentum.",
    accentColor: 'teal',
    dataPoints: 1,
    category: 'celebration',
  };
};

function yesterdayComparison(latest: DailyMetricsRecord, previous: DailyMetricsRecord) {
  const dm = minutesOf(latest) - minutesOf(previous);
  const dt = tasksOf(latest) - tasksOf(previous);
  if (dm > 0) {
    const d = formatDuration(dm);
    return { value: `+${d}`, description: `${d} more than yesterday.` };
  }
  if (dm < 0) {
    const d = formatDuration(-dm);
    return { value: `-${d}`, description: `${d} less than yesterday.` };
  }
  if (dt > 0) return { value: `+${dt}`, description: `${dt} more task${plural(dt)} than yesterday.` };
  if (dt < 0) return { value: dt, description: `${-dt} fewer task${plural(-dt)} than yesterday.` };
  return { value: '=', description: 'Same focus time as yesterday. Consistency counts.' };
}

// The last two rows, whatever the gap between their dates.
const vsYesterday: Card = ({ daily }) => {
  if (daily.length < 2) return null;
  const latest = daily[daily.length - 1];
  const previous = daily[daily.length - 2];
  if (!isActive(latest) || !isActive(previous)) return null;
  return {
    type: 'comparison_yesterday',
    title: 'vs Yesterday',
    ...yesterdayComparison(latest, previous),
    accentColor: 'amber',
    dataPoints: 2,
    category: 'comparison',
  };
};

const streak: Card = ({ daily }) => {
  if (daily.length < 2) return null;
  let days = 0;
  let expected = Number.NaN;
  for (let i = daily.length - 1; i >= 0; i--) {
    const row = daily[i];
    const day = dayNumber(row.date);
    if (!isActive(row) || (days > 0 && day !== expected)) break;
    days++;
    expected = day - 1;
  }
  if (days < 2) return null;
  return {
    type: 'streak_milestone',
    title: 'Streak',
    value: days,
    description: `${days} days in a row. Consistency is your superpower.`,
    accentColor: 'teal',
    dataPoints: days,
    category: 'celebration',
  };
};

function sessionLengthText(s: number): string {
  const d = formatDuration(s);
  if (s < 20) return `Avg ${d} sessions. Short bursts work for you.`;
  if (s <= 30) return `Avg ${d} sessions. Healthy Pomodoro length.`;
  return `Avg ${d} sessions. Deep work mode.`;
}

const sessionAverage: Card = ({ daily }) => {
  if (daily.length < 2) return null;
  const rows = daily.filter((r) => count(r.focusSessionsCount) > 0 && minutesOf(r) > 0);
  if (rows.length < 2) return null;
  const s = Math.round(mean(rows.map((r) => minutesOf(r) / count(r.focusSessionsCount))));
  return {
    type: 'session_average',
    title: 'Session length',
    value: s,
    description: sessionLengthText(s),
    accentColor: 'amber',
    dataPoints: rows.length,
    category: 'comparison',
  };
};

const moodEnergyGap: Card = ({ daily }) => {
  if (daily.length < 3) return null;
  const rows = daily.flatMap((r) => {
    const mood = average(r.avgMood);
    const energy = average(r.avgEnergy);
    return mood === null || energy === null ? [] : [{ mood, energy }];
  });
  if (rows.length < 3) return null;
  const mood = mean(rows.map((r) => r.mood));
  const energy = mean(rows.map((r) => r.energy));
  const g = mood - energy;
  if (Math.abs(g) < 2) return null;
  const m = oneDecimal(mood);
  const e = oneDecimal(energy);
  return {
    type: 'mood_energy_gap',
    title: 'Mood vs Energy',
    value: g > 0 ? `+${oneDecimal(g)}` : oneDecimal(g),
    description:
      g > 0
        ? `Mood ${m} vs energy ${e}. Consider sleep or exercise patterns.`
        : `Energy ${e} vs mood ${m}. Physical energy is strong.`,
    accentColor: 'amber',
    dataPoints: rows.length,
    category: 'pattern',
  };
};

const preliminaryPeakHour: Card = ({ daily, hourly, use24Hour }) => {
  if (daily.length < 4) return null;
  const rows = hourly.filter((r) => count(r.focusMinutes) > 0 || count(r.tasksCompleted) > 0);
  if (rows.length < 3) return null;
  const score = (r: (typeof rows)[number]): number =>
    count(r.productiveMinutes) > 0 || count(r.restorativeMinutes) > 0
      ? count(r.productiveMinutes)
      : count(r.focusMinutes);
  // The earliest hour wins ties.
  const best = rows.reduce((a, b) => (score(b) > score(a) ? b : a));
  if (count(best.focusMinutes) === 0) return null;
  const label = hourLabel(count(best.hour), use24Hour);
  return {
    type: 'preliminary_peak_hour',
    title: 'Early signal',
    value: label,
    description: `${label} looks promising for deep work (preliminary).`,
    accentColor: 'teal',
    dataPoints: daily.length,
    category: 'pattern',
  };
};

const MAX_DAY_MINUTES = 1440;

const weeklySummary: Card = ({ daily }) => {
  if (daily.length < 7) return null;
  const week = daily.slice(-7);
  const minutes = week.reduce((sum, r) => sum + Math.min(minutesOf(r), MAX_DAY_MINUTES), 0);
  const tasks = week.reduce((sum, r) => sum + tasksOf(r), 0);
  const active = week.filter(isActive).length;
  const total = formatDuration(minutes);
  return {
    type: 'weekly_summary',
    title: 'This week',
    value: total,
    description: `${total} focus, ${tasks} tasks across ${active} active days.`,
    accentColor: 'teal',
    dataPoints: 7,
    category: 'celebration',
  };
};

const CARDS: readonly Card[] = [
  dailySummary,
  firstSession,
  firstTask,
  vsYesterday,
  streak,
  sessionAverage,
  moodEnergyGap,
  preliminaryPeakHour,
  weeklySummary,
];

/** The cards that apply, in display order. */
export function microInsights(inputs: InsightInputs): MicroInsight[] {
  return CARDS.flatMap((card) => card(inputs) ?? []);
}
