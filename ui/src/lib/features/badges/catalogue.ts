// The badge catalogue: what each badge asks for, what it pays, and how its card reads. Whether a
// badge is met is always decided here from the live metrics, never from the awarded record.

export type BadgeTier = 'one-time' | 'bronze' | 'silver' | 'gold' | 'platinum';

/** What the badge conditions read. */
export interface BadgeMetrics {
  totalFocusMinutes: number;
  tasksCompleted: number;
  longestStreak: number;
  level: number;
  earlySession: boolean;
  nightSession: boolean;
  restSessions: number;
  creativeMinutes: number;
  daysActive: number;
}

export interface BadgeProgress {
  current: number;
  target: number;
}

export interface BadgeDefinition {
  id: string;
  name: string;
  description: string;
  /** The picture's name (see pictures.ts). */
  image: string;
  tier: BadgeTier;
  xpBonus: number;
  unlockCondition(m: BadgeMetrics): boolean;
  progress?(m: BadgeMetrics): BadgeProgress;
}

export const TIER_XP: Readonly<Record<BadgeTier, number>> = Object.freeze({
  'one-time': 10,
  bronze: 10,
  silver: 25,
  gold: 50,
  platinum: 100,
});

export const TIER_COLORS: Readonly<Record<BadgeTier, string>> = Object.freeze({
  'one-time': '#0D9488',
  bronze: '#CD7F32',
  silver: '#8A8A8A',
  gold: '#D4AF37',
  platinum: '#71C4CC',
});

export const TIER_LABELS: Readonly<Record<BadgeTier, string>> = Object.freeze({
  'one-time': '',
  bronze: 'Bronze',
  silver: 'Silver',
  gold: 'Gold',
  platinum: 'Platinum',
});

/** The colour a badge shows without a met tier. */
export const UNMET_COLOR = '#0D9488';

const TIERED: readonly BadgeTier[] = ['bronze', 'silver', 'gold', 'platinum'];

type Metric = keyof BadgeMetrics;

function numeric(metric: Metric, target: number) {
  const value = (m: BadgeMetrics): number => Number(m[metric]) || 0;
  return {
    unlockCondition: (m: BadgeMetrics) => value(m) >= target,
    progress: (m: BadgeMetrics) => ({ current: Math.min(value(m), target), target }),
  };
}

function oneTime(
  id: string,
  name: string,
  description: string,
  rule: Pick<BadgeDefinition, 'unlockCondition' | 'progress'>,
): BadgeDefinition {
  return { id, name, description, image: id, tier: 'one-time', xpBonus: TIER_XP['one-time'], ...rule };
}

/** Four tiers of one family, bronze to platinum; `describe` gives each tier's description. */
function family(
  prefix: string,
  name: string,
  image: string,
  metric: Metric,
  targets: readonly number[],
  describe: (target: number, tier: BadgeTier) => string,
): BadgeDefinition[] {
  return TIERED.map((tier, i) => ({
    id: `${prefix}-${tier}`,
    name,
    description: describe(targets[i], tier),
    image,
    tier,
    xpBonus: TIER_XP[tier],
    ...numeric(metric, targets[i]),
  }));
}

const focusHours = (minutes: number) => minutes / 60;

/** Every badge, in display order. */
export const BADGES: readonly BadgeDefinition[] = Object.freeze([
  oneTime('focus-finder', 'First Sit-Down', 'You sat down and started. That is the whole hard part.', {
    unlockCondition: (m) => m.totalFocusMinutes > 0,
  }),
  oneTime('early-bird', 'Early Bird', 'Start a focus session before 8am', {
    unlockCondition: (m) => m.earlySession,
  }),
  oneTime('night-owl', 'Night Owl', 'Focus after 10pm', { unlockCondition: (m) => m.nightSession }),
  oneTime(
    'break-master',
    'Rest Counts Too',
    'Rest counts too. Looking after yourself is part of the work.',
    numeric('restSessions', 10),
  ),
  oneTime(
    'growth-guru',
    'You Keep Coming Back',
    'You showed up on lots of different days. We are glad you do.',
    numeric('daysActive', 30),
  ),
  oneTime(
    'creative-spark',
    'Lost in It',
    'Deep focus where time slips away. The good kind of absorbed.',
    numeric('creativeMinutes', 300),
  ),
  ...family(
    'focus-flow',
    'Hours That Add Up',
    'focus-flow',
    'totalFocusMinutes',
    [600, 3000, 12000, 30000],
    (t) => `${focusHours(t)} hours of focus, gathered a little at a time.`,
  ),
  ...family(
    'task-titan',
    'One at a Time',
    'task-titan',
    'tasksCompleted',
    [25, 100, 500, 2000],
    (t) => `${t} tasks finished, one at a time. Each one counted.`,
  ),
  ...family('consistency-king', 'Showing Up', 'consistency-king', 'longestStreak', [7, 30, 100, 365], (t, tier) =>
    tier === 'platinum'
      ? `${t} days in a row. A whole year of coming back.`
      : `${t} days of showing up. One rest day between them is fine.`,
  ),
  ...family(
    'level-up',
    'Growing Into It',
    'new-horizons',
    'level',
    [10, 25, 50, 100],
    (t) => `Level ${t}. You grow as you keep at it. This is becoming yours.`,
  ),
]);

export function isMet(badge: BadgeDefinition, metrics: BadgeMetrics): boolean {
  return badge.unlockCondition(metrics);
}

/** The card's progress text, in the unit the description speaks of. */
export function progressText(badge: BadgeDefinition, progress: BadgeProgress): string {
  if (badge.description.includes('hour')) {
    return `${Math.floor(progress.current / 60)}h / ${Math.floor(progress.target / 60)}h`;
  }
  if (badge.description.includes('day')) return `${progress.current}d / ${progress.target}d`;
  return `${progress.current} / ${progress.target}`;
}

/** The share of the target reached, 0 to 1. */
export function progressShare(progress: BadgeProgress): number {
  return progress.target > 0 ? Math.min(1, Math.max(0, progress.current / progress.target)) : 0;
}

/** What a card adds to its badge's name for assistive technology: whether it is met. */
export function statusText(met: boolean): string {
  return `, ${met ? 'unlocked' : 'locked, click for details'}`;
}

export interface TierStatus {
  badge: BadgeDefinition;
  met: boolean;
}

/** A tiered family as its card shows it. */
export interface BadgeFamily {
  name: string;
  tiers: TierStatus[];
  /** The first tier not met, or platinum when all are. */
  displayBadge: BadgeDefinition;
  highestTier: BadgeTier | null;
}

export interface Cabinet {
  achievements: TierStatus[];
  milestones: BadgeFamily[];
}

export function cabinet(metrics: BadgeMetrics, badges: readonly BadgeDefinition[] = BADGES): Cabinet {
  const achievements = badges
    .filter((b) => b.tier === 'one-time')
    .map((badge) => ({ badge, met: isMet(badge, metrics) }));
  const byName = new Map<string, BadgeDefinition[]>();
  for (const badge of badges) {
    if (badge.tier === 'one-time') continue;
    const list = byName.get(badge.name) ?? [];
    list.push(badge);
    byName.set(badge.name, list);
  }
  const milestones = [...byName].map(([name, list]) => {
    const tiers = [...list]
      .sort((a, b) => TIERED.indexOf(a.tier) - TIERED.indexOf(b.tier))
      .map((badge) => ({ badge, met: isMet(badge, metrics) }));
    const firstUnmet = tiers.find((t) => !t.met);
    const highest = [...tiers].reverse().find((t) => t.met);
    return {
      name,
      tiers,
      displayBadge: (firstUnmet ?? tiers[tiers.length - 1]).badge,
      highestTier: highest?.badge.tier ?? null,
    };
  });
  return { achievements, milestones };
}
