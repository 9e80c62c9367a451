// The texts of the today page's quests panel.
import { num, type GoalEntry, type QuestEntry } from './record';

const DIFFICULTY_LABELS: Readonly<Record<string, string>> = {
  easy: 'Easy',
  medium: 'Medium',
  stretch: 'Stretch',
};

/** A quest without a known difficulty counts as medium. */
export function difficultyLabel(difficulty: unknown): string {
  return (typeof difficulty === 'string' && DIFFICULTY_LABELS[difficulty]) || 'Medium';
}

const hoursAndMinutes = (minutes: number): string =>
  `${Math.floor(minutes / 60)}h ${minutes % 60}m`;

/** "1h 15m / 1h 30m", "20m / 45m", "2 / 3 categories", "1 / 3". */
export function questProgressText(type: unknown, progress: unknown, target: unknown): string {
  const p = num(progress);
  const t = num(target);
  if (type === 'minutes' || type === 'session_duration') {
    return t >= 60 ? `${hoursAndMinutes(p)} / ${hoursAndMinutes(t)}` : `${p}m / ${t}m`;
  }
  if (type === 'variety') return `${p} / ${t} categories`;
  return `${p} / ${t}`;
}

/** The bar's width in percent, 0 to 100. */
export function progressShare(progress: unknown, target: unknown): number {
  const t = num(target);
  if (t <= 0) return 0;
  return Math.max(0, Math.min(100, (num(progress) / t) * 100));
}

/** "All complete", or the count done with the experience still to earn: "1/3 · +70 XP". */
export function questSummary(daily: readonly QuestEntry[], bonus: QuestEntry | null): string {
  const done = daily.filter((q) => q.completed).length;
  if (daily.length > 0 && done === daily.length) return 'All complete';
  const open = [...daily, ...(bonus ? [bonus] : [])].filter((q) => !q.completed);
  const xp = open.reduce((sum, q) => sum + num(q.definition.xpReward), 0);
  const counted = `${done}/${daily.length}`;
  return xp > 0 ? `${counted} · +${xp} XP` : counted;
}

/** "(1/4)": the goals done of all. */
export function goalsCount(goals: readonly GoalEntry[]): string {
  return `(${goals.filter((g) => g.completed).length}/${goals.length})`;
}
