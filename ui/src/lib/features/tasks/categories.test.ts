import { describe, expect, it } from 'vitest';
import {
  CATEGORIES,
  CATEGORY_KEYWORDS,
  categoryClass,
  categoryIcon,
  categoryLabels,
  suggestCategory,
  TASK_CATEGORIES,
} from './categories';

describe('suggestCategory', () => {
  it.each([
    ['Call Mom', 'social'],
    ['party planning', 'creative'],
    ['Morning meditation', 'selfcare'],
    ['Write report', 'work'],
    ['Team meeting', 'work'],
    ['Meet Sam', 'social'],
    ['Pick up meds', 'medication'],
    ['Therapy session', 'selfcare'],
    ['JOURNAL before bed', 'journal'],
    ['Pay the rent', 'finance'],
    ['Take a nap', 'rest'],
    ['Dentist', 'health'],
    ['Vacuum the hall', 'chores'],
    ['Bake bread', 'cooking'],
    ['xyz', null],
    ['', null],
  ])('%j suggests %s', (title, category) => {
    expect(suggestCategory(title)).toBe(category);
  });

  it('searches 94 keywords, all lower case, each naming a category', () => {
    expect(CATEGORY_KEYWORDS).toHaveLength(94);
    expect(CATEGORY_KEYWORDS[0]).toEqual(['work', 'meeting']);
    expect(CATEGORY_KEYWORDS.at(-1)).toEqual(['medication', 'pharmacy']);
    for (const [category, word] of CATEGORY_KEYWORDS) {
      expect(TASK_CATEGORIES).toContain(category);
      expect(word).toBe(word.toLowerCase());
    }
  });
});

describe('the category table', () => {
  it('lists the 18 categories in picker order, each with a drawn icon', () => {
    expect(CATEGORIES.map((c) => c.key)).toEqual([...TASK_CATEGORIES]);
    for (const { key } of CATEGORIES) expect(categoryIcon(key)).not.toBe('');
  });

  it.each([
    ['work', undefined, './icons/categories/work@32.png'],
    ['rest', 48, './icons/categories/rest@48.png'],
    ['medication', undefined, './icons/checkin/medication@32.png'],
    ['medication', 256, './icons/checkin/medication.png'],
    ['nope', undefined, ''],
  ])('the icon of %s at %s px is %j', (key, size, url) => {
    expect(categoryIcon(key, size)).toBe(url);
  });

  it.each([
    ['work', 'productive'],
    ['chores', 'productive'],
    ['rest', 'restorative'],
    ['selfcare', 'restorative'],
    ['growth', 'restorative'],
    ['social', 'neutral'],
    ['medication', 'neutral'],
    ['unknown', 'neutral'],
    [null, 'neutral'],
  ])('%s is %s', (key, cls) => {
    expect(categoryClass(key)).toBe(cls);
  });

  it('labels by key', () => {
    const labels = categoryLabels();
    expect(Object.keys(labels)).toHaveLength(18);
    expect(labels.selfcare).toEqual({ label: 'Self-care' });
    expect(labels.cactus).toEqual({ label: 'Patience' });
  });
});
