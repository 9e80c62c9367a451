// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { levelFromXp, MAX_LEVEL, xpStepTo, xpToReach } from './level-curve';

// The same rows the back end's merge is held to.
const fixture = fileURLToPath(new URL('../../../../../tests/fixtures/level_curve.json', import.meta.url));
const ROWS = JSON.parse(readFileSync(fixture, 'utf8')) as {
  totalXp: number;
  level: number;
  xpIntoCurrentLevel: number;
  xpForNextLevel: number;
}[];

describe('the level curve', () => {
  it.each(ROWS.map((row) => [row.totalXp, row] as const))('%d experience', (totalXp, row) => {
    expect(levelFromXp(totalXp)).toEqual({
      level: row.level,
      xpIntoCurrentLevel: row.xpIntoCurrentLevel,
      xpForNextLevel: row.xpForNextLevel,
    });
  });

  it.each([
    [1, 0, 0],
    [2, 50, 50],
    [5, 200, 500],
    [6, 280, 780],
    [7, 392, 1172],
    [8, 548, 1720],
    [10, 1073, 3560],
    [15, 5765, 19989],
    // An integer ×14/10 gives 8071 here.
    [16, 8070, 28059],
    [20, 31000, 108317],
  ])('level %d: step %d, %d to reach', (level, step, total) => {
    expect(xpStepTo(level)).toBe(step);
    expect(xpToReach(level)).toBe(total);
    expect(levelFromXp(total).level).toBe(level);
    if (level > 1) expect(levelFromXp(total - 1).level).toBe(level - 1);
  });

  it('never passes the highest level', () => {
    expect(levelFromXp(Number.MAX_VALUE).level).toBe(MAX_LEVEL);
    expect(levelFromXp(xpToReach(MAX_LEVEL)).xpIntoCurrentLevel).toBe(0);
  });
});
