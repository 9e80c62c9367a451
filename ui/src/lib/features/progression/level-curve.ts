// The level curve: 50, 100, 150 and 200 for levels 2 to 5, then each step 1.4 times the one
// before, rounded down. The back end's merge of the record walks the same curve.

export const MAX_LEVEL = 100;

const FIRST_STEPS = [50, 100, 150, 200];
const GROWTH = 1.4;

/** The steps to levels 2, 3, … in order. */
function* steps(): Generator<number, never> {
  let step = 0;
  for (let level = 2; ; level++) {
    // The double form: an integer ×14/10 parts ways with it at level 16.
    step = level <= 5 ? FIRST_STEPS[level - 2] : Math.floor(step * GROWTH);
    yield step;
  }
}

/** The experience needed to go from level n − 1 to level n; 0 for n ≤ 1. */
export function xpStepTo(level: number): number {
  let step = 0;
  const walk = steps();
  for (let n = 2; n <= level; n++) step = walk.next().value;
  return step;
}

/** The experience needed to reach level n from nothing. */
export function xpToReach(level: number): number {
  let total = 0;
  const walk = steps();
  for (let n = 2; n <= level; n++) total += walk.next().value;
  return total;
}

export interface LevelProgress {
  level: number;
  xpIntoCurrentLevel: number;
  xpForNextLevel: number;
}

export function levelFromXp(totalXp: number): LevelProgress {
  const walk = steps();
  let level = 1;
  let spent = 0;
  let step = walk.next().value;
  while (level < MAX_LEVEL && totalXp >= spent + step) {
    spent += step;
    level++;
    step = walk.next().value;
  }
  return { level, xpIntoCurrentLevel: totalXp - spent, xpForNextLevel: step };
}
