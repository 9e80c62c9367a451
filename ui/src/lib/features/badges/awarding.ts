// Pays each met badge's experience once. The progression record's `unlockedItems` decides what
// was paid before (on any device, on any visit); the handled set only keeps one open tab from
// asking twice.
import { globalTimers, type Timers } from '$lib/frame/runtime';
import type { ProgressionStore } from '$lib/features/progression/store';
import { BADGES, type BadgeDefinition, type BadgeMetrics } from './catalogue';

/** How long after the tab opens the already unlocked badges are set aside. */
export const SETTLE_MS = 100;

export interface BadgeAwarderDeps {
  progression: Pick<ProgressionStore, 'awardBadgeTierXp' | 'isBadgeUnlocked'> & {
    /** Settles when the stored record is loaded; awarding waits for it. */
    ready?: Promise<unknown>;
  };
  badges?: readonly BadgeDefinition[];
  timers?: Timers;
}

export interface BadgeAwarder {
  /** Awards what the metrics meet and nothing handled yet. */
  check(metrics: BadgeMetrics): Promise<void>;
  /** Starts the settle timer; `destroy` stops it. */
  start(current: () => BadgeMetrics): void;
  destroy(): void;
  handled: ReadonlySet<string>;
}

export function createBadgeAwarder(deps: BadgeAwarderDeps): BadgeAwarder {
  const { progression } = deps;
  const badges = deps.badges ?? BADGES;
  const timers = deps.timers ?? globalTimers;
  const handled = new Set<string>();
  let timer: unknown = null;
  let destroyed = false;

  function award(metrics: BadgeMetrics): void {
    for (const badge of badges) {
      if (handled.has(badge.id) || !badge.unlockCondition(metrics)) continue;
      if (progression.awardBadgeTierXp(badge.id, badge.xpBonus)) {
        console.log(`Badge unlocked: ${badge.name} (${badge.tier}) - +${badge.xpBonus} XP`);
      }
      handled.add(badge.id);
    }
  }

  async function check(metrics: BadgeMetrics): Promise<void> {
    await progression.ready;
    if (!destroyed) award(metrics);
  }

  return {
    check,
    start(current) {
      timer = timers.setTimeout(() => {
        timer = null;
        void (async () => {
          await progression.ready;
          if (destroyed) return;
          for (const badge of badges) {
            if (progression.isBadgeUnlocked(badge.id)) handled.add(badge.id);
          }
          award(current());
        })();
      }, SETTLE_MS);
    },
    destroy() {
      destroyed = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
    handled,
  };
}
