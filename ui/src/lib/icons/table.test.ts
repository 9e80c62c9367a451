// @vitest-environment node
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { bestIconSize, iconPathUrl, iconTable, iconUrl } from './table';

const iconsSrc = fileURLToPath(new URL('../../../icons-src/', import.meta.url));

describe('icon table', () => {
  it('holds the 66 icons by category, each with its vector source', () => {
    const perCategory: Record<string, number> = {};
    for (const [name, entry] of Object.entries(iconTable)) {
      perCategory[entry.category] = (perCategory[entry.category] ?? 0) + 1;
      expect(entry.file).toBe(`${entry.category}/${name}.png`);
      expect(existsSync(`${iconsSrc}${entry.category}/${name}.svg`), name).toBe(true);
    }
    expect(perCategory).toEqual({
      gamification: 7,
      mood: 10,
      routine: 5,
      categories: 17,
      ui: 26,
      checkin: 1,
    });
  });

  it('repeats the key as name except on the ten unnamed entries', () => {
    const unnamed = Object.entries(iconTable)
      .filter(([, entry]) => entry.name === undefined)
      .map(([name]) => name)
      .sort();
    expect(unnamed).toEqual(
      [
        'progress', 'breakthrough', 'learning', 'work', 'research',
        'cooking', 'medication', 'evening', 'sleep', 'mid-morning',
      ].sort(),
    );
  });
});

describe('bestIconSize', () => {
  const sizes = [256, 128, 64, 48, 32, 24];
  it.each([
    [40, 48],
    [300, 256],
    [24, 24],
    [1, 24],
    [129, 256],
  ])('a request of %i gives %i', (requested, size) => {
    expect(bestIconSize(sizes, requested)).toBe(size);
  });

  it('gives the request back for an empty list', () => {
    expect(bestIconSize([], 40)).toBe(40);
  });
});

describe('iconUrl', () => {
  it.each([
    ['wellness', 256, './icons/ui/wellness.png'],
    ['wellness', 100, './icons/ui/wellness@128.png'],
    ['acorn', 64, './icons/gamification/acorn@64.png'],
    ['acorn', undefined, './icons/gamification/acorn@32.png'],
    ['nope', 32, ''],
    ['constructor', 32, ''],
  ])('%s at %s is %j', (name, size, url) => {
    expect(iconUrl(name, size)).toBe(url);
  });
});

describe('iconPathUrl', () => {
  it.each([
    ['ui/security', 48, './icons/ui/security@48.png'],
    ['checkin/medication', 48, './icons/checkin/medication@48.png'],
    ['gamification/progress', 256, './icons/gamification/progress.png'],
    ['ui/info', undefined, './icons/ui/info@32.png'],
    // The name alone, or under another category, is not the icon.
    ['security', 48, ''],
    ['mood/security', 48, ''],
    ['ui/', 48, ''],
    ['/security', 48, ''],
    ['ui/security/extra', 48, ''],
    ['ui/constructor', 48, ''],
  ])('%s at %s is %j', (path, size, url) => {
    expect(iconPathUrl(path, size)).toBe(url);
  });
});
