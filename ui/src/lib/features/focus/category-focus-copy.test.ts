import { describe, expect, it } from 'vitest';
import { categoryFocusCopy, fullscreenOverTimeText, overTimeText } from './category-focus-copy';

describe('categoryFocusCopy', () => {
  it.each([
    ['cooking', 'Cooking', 'Chef mode'],
    ['work', 'Now Working', 'In the zone'],
    ['cactus', 'Being Patient', 'Steady pace'],
    ['knitting', 'Now Focusing', 'In the zone'],
    [null, 'Now Focusing', 'In the zone'],
    // An inherited key of a plain object is no category.
    ['constructor', 'Now Focusing', 'In the zone'],
  ])('%s reads %s / %s', (category, banner, status) => {
    expect(categoryFocusCopy(category)).toEqual({ banner, status });
  });

  it.each([
    ['rest', 'No rush', 'over time, no rush'],
    ['selfcare', 'No rush', 'over time, no rush'],
    ['work', 'Keep going!', 'over time, keep going!'],
    [undefined, 'Keep going!', 'over time, keep going!'],
  ])('over time, %s reads %s', (category, text, fullscreen) => {
    expect(overTimeText(category)).toBe(text);
    expect(fullscreenOverTimeText(category)).toBe(fullscreen);
  });
});
