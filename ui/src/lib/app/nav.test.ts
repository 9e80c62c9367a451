import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS } from '$lib/features/settings/store';
import {
  activeTabOf,
  categoryTarget,
  createCollapsed,
  dateLabel,
  greetingHeading,
  redirectFor,
  topCategories,
  userNameOf,
} from '$lib/frame/nav';
import { task as record } from '$lib/frame/testing/task';

describe('activeTabOf', () => {
  it.each([
    ['/today', 'today'],
    ['/this-week', 'upcoming'],
    ['/focus', 'today'],
    ['/review', 'today'],
    ['/all-tasks?category=x', 'all-tasks'],
    ['/trophies', 'trophies'],
    ['/wins', 'trophies'],
    ['/history', 'trophies'],
    ['/thoughts', 'thoughts'],
    ['/settings', 'settings'],
    ['/nope', 'today'],
    ['/', 'today'],
  ])('%s is %s', (path, tab) => expect(activeTabOf(path)).toBe(tab));
});

describe('header texts', () => {
  const ada = { display_name: ' Ada Lovelace ', email: 'ada.lovelace@x' };
  const at = (hour: number, minute = 0) => new Date(2026, 2, 5, hour, minute);

  it.each([
    [at(9), ada, 'Good morning, Ada.'],
    [at(4, 59), ada, 'Still up, Ada.'],
    [at(5), ada, 'Good morning, Ada.'],
    [at(12), ada, 'Good afternoon, Ada.'],
    [at(17), ada, 'Good evening, Ada.'],
    [at(21), ada, 'Winding down, Ada.'],
    [at(9), { email: 'ada.lovelace@x' }, 'Good morning, ada.'],
    [at(9), { display_name: '  ', email: 'grace hopper@x' }, 'Good morning, grace.'],
    [at(9), null, 'Good morning.'],
    [at(9), {}, 'Good morning.'],
  ])('at %s with %j: %s', (when, user, text) => expect(greetingHeading(when, user)).toBe(text));

  it.each([
    [{ display_name: 'Ada Lovelace' }, 'Ada Lovelace'],
    [{ email: 'ada.lovelace@x' }, 'ada.lovelace'],
    [null, 'You'],
  ])('the user button names %j %s', (user, name) => expect(userNameOf(user)).toBe(name));

  it('the date label replaces only the first comma', () => {
    expect(dateLabel(new Date(2026, 2, 5, 9), 'en-US')).toBe('Thursday · March 5');
  });
});

describe('sidebar categories', () => {
  const task = (id: string, category: string, status = 'todo', parentId?: string) =>
    record({ id, category, status, parentId });

  it('ranks open tasks, subtasks included, keeps first-seen order on ties and the top five', () => {
    const tasks = [
      task('1', 'a'),
      task('2', 'b'),
      task('3', 'c'),
      task('4', 'c', 'todo', '3'),
      task('5', 'd'),
      task('6', 'e'),
      task('7', 'f'),
      task('8', 'done-only', 'done'),
      task('9', ''),
    ];
    expect(topCategories(tasks)).toEqual([
      { key: 'c', count: 2 },
      { key: 'a', count: 1 },
      { key: 'b', count: 1 },
      { key: 'd', count: 1 },
      { key: 'e', count: 1 },
    ]);
  });

  it.each([
    ['work & life', '/all-tasks?category=work%20%26%20life'],
    ['', '/all-tasks'],
  ])('the filter for "%s" goes to %s', (key, target) => expect(categoryTarget(key)).toBe(target));
});

describe('redirects', () => {
  it.each([
    ['thoughts', { thoughtTrapEnabled: false }, '/today'],
    ['thoughts', { thoughtTrapEnabled: true }, null],
    ['trophies', { gamificationEnabled: false, historyEnabled: false }, '/today'],
    ['trophies', { gamificationEnabled: false, historyEnabled: true }, null],
    ['today', { thoughtTrapEnabled: false }, null],
  ] as const)('%s with %j goes to %s', (tab, changed, target) =>
    expect(redirectFor(tab, { ...DEFAULT_SETTINGS, ...changed })).toBe(target),
  );
});

describe('collapsed flag', () => {
  function memory(initial: string | null, failing = false) {
    const written: string[] = [];
    return {
      written,
      storage: {
        getItem: () => {
          if (failing) throw new Error('no storage');
          return initial;
        },
        setItem: (_key: string, value: string) => {
          if (failing) throw new Error('no storage');
          written.push(value);
        },
      },
    };
  }

  it.each([
    ['true', true],
    ['false', false],
    [null, false],
    ['yes', false],
  ])('a stored %s starts collapsed: %s and is written back', (stored, collapsed) => {
    const { storage, written } = memory(stored);
    const flag = createCollapsed(storage);
    expect(get(flag)).toBe(collapsed);
    flag.set(!collapsed);
    expect(written).toEqual([String(collapsed), String(!collapsed)]);
  });

  it('failing storage starts expanded and is ignored', () => {
    const flag = createCollapsed(memory(null, true).storage);
    expect(get(flag)).toBe(false);
    expect(() => flag.set(true)).not.toThrow();
  });
});
