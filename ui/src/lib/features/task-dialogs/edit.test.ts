// The edit dialog's rules on their own: title normalisation, the title history, the estimate
// fields and the subtask editor's edits.
import { describe, expect, it } from 'vitest';
import { task } from '$lib/frame/testing/task';
import {
  addPending,
  asEdited,
  buildHistory,
  editorRows,
  emptyEdits,
  loadBlocklist,
  matchingEntries,
  move,
  nextQuarter,
  normalizeTitle,
  parseEstimate,
  parseSubtaskMinutes,
  remove,
  toggle,
} from './edit';

describe('normalizeTitle', () => {
  it.each([
    ['  Laundry!! ', 'laundry'],
    ['Call   Mom?!', 'call mom'],
    ['Pay rent :) ', 'pay rent'],
    ['Café — ', 'café'],
    ['!!!', ''],
    ['v2.0', 'v2.0'],
  ])('%j gives %j', (title, normalized) => expect(normalizeTitle(title)).toBe(normalized));
});

describe('the title history', () => {
  const tasks = [
    task({ id: '1', title: 'Walk the dog', createdAt: '2025-12-01T08:00:00Z', estimatedMinutes: 20 }),
    task({ id: '2', title: ' walk the dog', createdAt: '2025-12-10T08:00:00Z', estimatedMinutes: 30 }),
    task({ id: '3', title: 'Budget review', createdAt: '2025-12-12T08:00:00Z' }),
    task({ id: '4', title: 'Dentist', createdAt: '2025-12-11T08:00:00Z' }),
    task({ id: '5', title: '   ', createdAt: '2025-12-13T08:00:00Z' }),
  ];

  it('groups by title, keeps the latest of each, most used then most recent first', () => {
    const history = buildHistory(tasks, new Set());
    expect(history.map((e) => [e.title, e.count, e.estimatedMinutes, e.category])).toEqual([
      ['walk the dog', 2, 30, 'exercise'],
      ['Budget review', 1, null, 'finance'],
      ['Dentist', 1, null, 'health'],
    ]);
  });

  it('gives the same history from the back end\'s groups as from every task', () => {
    // The back end groups by its own, finer key (ASCII letters lower-cased) and sends each
    // group's newest task with the group's size; "ÄRGER" and "ärger" are two groups there.
    const every = [
      ...tasks,
      task({ id: '6', title: 'ÄRGER', createdAt: '2025-12-02T08:00:00Z' }),
      task({ id: '7', title: 'ärger', createdAt: '2025-12-03T08:00:00Z' }),
    ];
    const groups: [typeof tasks[number], number][] = [
      [every[1], 2], [every[2], 1], [every[3], 1], [every[5], 1], [every[6], 1],
    ];
    const counts = new Map(groups);
    expect(buildHistory([...counts.keys()], new Set(), (t) => counts.get(t) ?? 1)).toEqual(
      buildHistory(every, new Set()),
    );
  });

  it('leaves out blocked titles and offers only longer matches', () => {
    const history = buildHistory(tasks, new Set(['dentist']));
    expect(history.map((e) => e.title)).toEqual(['walk the dog', 'Budget review']);
    expect(matchingEntries(history, 'WALK').map((e) => e.title)).toEqual(['walk the dog']);
    expect(matchingEntries(history, 'walk the dog')).toEqual([]);
  });

  it.each([['not json'], ['{"a":1}'], ['[1, "chores"]']])('reads %j as what it can', (stored) => {
    const storage = { getItem: () => stored } as unknown as Storage;
    expect([...loadBlocklist(storage)]).toEqual(stored.includes('chores') ? ['chores'] : []);
  });
});

describe('the task as the dialog shows it', () => {
  const stored = task({ id: 'a', title: 'Water plants', description: 'balcony', category: 'home', estimatedMinutes: 10 });
  it.each([
    // A series made before saving takes what the user sees, not the stored record.
    ['a category picked', { title: 'Water plants', description: 'balcony', estimate: 10, category: 'health' }, { category: 'health', estimatedMinutes: 10 }],
    ['the category cleared', { title: 'Water plants', description: 'balcony', estimate: 10, category: null }, { category: undefined }],
    ['a new title and estimate', { title: '  Water the plants ', description: '', estimate: 15, category: 'home' }, { title: 'Water the plants', description: undefined, estimatedMinutes: 15 }],
    ['an emptied title keeps the stored one', { title: '  ', description: 'balcony', estimate: null, category: 'home' }, { title: 'Water plants', estimatedMinutes: undefined }],
  ])('%s', (_name, fields, expected) => {
    const edited = asEdited(stored, fields);
    const entries = Object.entries(expected);
    expect(edited).toMatchObject({ ...Object.fromEntries(entries.filter(([, v]) => v !== undefined)), id: 'a' });
    expect(entries.filter(([, v]) => v === undefined).filter(([key]) => key in edited)).toEqual([]);
    expect(stored.category).toBe('home');
  });
});

describe('the estimate fields', () => {
  it.each([
    ['25', 25], ['480', 480], ['481', null], ['600', null], ['0', null], ['', null], ['2.5', null],
  ])('estimate %j is %j', (text, minutes) => expect(parseEstimate(text)).toBe(minutes));

  it.each([
    ['600', 480], ['0', null], ['45m', 45], ['', null],
  ])('subtask minutes %j are %j', (text, minutes) => expect(parseSubtaskMinutes(text)).toBe(minutes));

  it.each([
    [new Date(2025, 11, 15, 10, 0), '10:00'],
    [new Date(2025, 11, 15, 10, 1), '10:15'],
    [new Date(2025, 11, 15, 10, 46), '11:00'],
    [new Date(2025, 11, 15, 23, 50), '00:00'],
  ])('the next quarter after %s is %s', (now, text) => expect(nextQuarter(now)).toBe(text));
});

describe('the subtask edits', () => {
  const loaded = [
    task({ id: 'a', title: 'A', parentId: 'p', status: 'todo' }),
    task({ id: 'b', title: 'B', parentId: 'p', status: 'done', tags: ['__subtask_color_#F7CAC9__'] }),
    task({ id: 'c', title: 'C', parentId: 'p', status: 'todo' }),
  ];

  it('refuses moves next to a done subtask and swaps open neighbours', () => {
    const e = emptyEdits(loaded);
    expect(move(e, 'a', 1)).toBe(false);
    expect(move(e, 'a', -1)).toBe(false);
    addPending(e, 'D', 5, '#98D8C8', 18);
    expect(move(e, 'c', 1)).toBe(true);
    expect(editorRows(e).map((r) => r.title)).toEqual(['A', 'B', 'D', 'C']);
  });

  it('toggling back to the loaded status drops the override; pending rows are dropped, loaded ones marked', () => {
    const e = emptyEdits(loaded);
    toggle(e, 'a');
    expect(e.overrides.get('a')).toBe('done');
    toggle(e, 'a');
    expect(e.overrides.has('a')).toBe(false);
    toggle(e, 'b');
    expect(e.overrides.get('b')).toBe('inbox');
    toggle(e, 'b');
    expect(e.overrides.size).toBe(0);
    addPending(e, 'D', null, '#98D8C8', 18);
    toggle(e, '__pending_1');
    expect(e.overrides.size).toBe(0);
    remove(e, '__pending_1');
    remove(e, 'c');
    expect(e.pending).toEqual([]);
    expect(editorRows(e).map((r) => r.id)).toEqual(['a', 'b']);
  });

  it('starts the next colour after the coloured subtasks and cycles', () => {
    const e = emptyEdits(loaded, 18);
    expect(e.nextColour).toBe(1);
    for (let i = 0; i < 17; i += 1) addPending(e, `n${i}`, null, '#98D8C8', 18);
    expect(e.nextColour).toBe(0);
  });
});
