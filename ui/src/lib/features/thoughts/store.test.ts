import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import {
  CONTEXT_PROMPTS,
  PROMPT_COUNTER_KEY,
  createPromptRotation,
  createThoughtTrapStore,
  dailyReviewPrompt,
  DAILY_REVIEW_PROMPTS,
  type PromptStorage,
} from './store';

const mood = (fields: Record<string, unknown>) => ({
  id: 'm1',
  entryType: 'morning',
  moodScore: 7,
  energyScore: 5,
  recordedAt: '2026-03-05T07:00:00Z',
  createdAt: '2026-03-05T07:01:00Z',
  notes: 'Slept well',
  ...fields,
});

const entry = (fields: Record<string, unknown>) => ({
  id: 'e1',
  content: 'Shipped it',
  category: 'win',
  tags: [],
  createdAt: '2026-03-05T09:00:00Z',
  ...fields,
});

let backend: FakeBackend;
// 10:00 local on 5 March (Berlin), or the hour east of it in the second zone.
const now = new Date(2026, 2, 5, 10, 0);

beforeEach(() => {
  backend = fakeBackend({ get_thought_trap_entries: () => [], get_mood_entries: () => [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const store = () => createThoughtTrapStore({ invoke: backend.invoke, clock: () => now });

describe('the feed', () => {
  it('loads the last 30 local days of entries and mood entries, all categories', async () => {
    const s = store();
    await s.init();
    const range = { startDate: '2026-02-03', endDate: '2026-03-05' };
    expect(backend.callsOf('get_thought_trap_entries')).toEqual([range]);
    expect(backend.callsOf('get_mood_entries')).toEqual([range]);
    expect(get(s).loading).toBe(false);
  });

  it.each([
    [7, 7],
    [1, 1],
    [9.6, 10],
    [10, 10],
    [0, 1],
    [14, 10],
  ])('a check-in mood of %d shows on its own scale as %i of 10', async (score, shown) => {
    backend.handle('get_mood_entries', () => [mood({ moodScore: score })]);
    const s = store();
    await s.loadFeed();
    expect(get(s.feed)).toEqual([
      {
        id: 'mood-m1',
        source: 'mood_note',
        content: 'Slept well',
        category: 'reflection',
        moodScore: shown,
        moodOutOf: 10,
        tags: [],
        createdAt: '2026-03-05T07:01:00Z',
        moodEntryType: 'morning',
      },
    ]);
  });

  it('leaves out mood entries without a note or with only spaces; a missing mood stays absent', async () => {
    backend.handle('get_mood_entries', () => [
      mood({ id: 'a', notes: '   ' }),
      mood({ id: 'b', notes: null }),
      mood({ id: 'c', moodScore: null, createdAt: undefined, notes: 'Tired' }),
    ]);
    const s = store();
    await s.loadFeed();
    const feed = get(s.feed);
    expect(feed.map((item) => item.id)).toEqual(['mood-c']);
    expect(feed[0]).not.toHaveProperty('moodScore');
    expect(feed[0].createdAt).toBe('2026-03-05T07:00:00Z');
  });

  it('filters by category: a win filter hides mood notes, reflections keep them; newest first', async () => {
    backend.handle('get_thought_trap_entries', () => [
      entry({ id: 'win', category: 'win', createdAt: '2026-03-05T09:00:00Z' }),
      entry({ id: 'ref', category: 'reflection', createdAt: '2026-03-04T20:00:00Z' }),
      entry({ id: 'dump', category: 'brain_dump', createdAt: '2026-03-03T20:00:00Z' }),
    ]);
    backend.handle('get_mood_entries', () => [mood({ createdAt: '2026-03-05T07:01:00.5+00:00' })]);
    const s = store();
    await s.loadFeed();
    const ids = () => get(s.feed).map((item) => item.id);
    expect(ids()).toEqual(['win', 'mood-m1', 'ref', 'dump']);
    s.setCategory('win');
    expect(ids()).toEqual(['win']);
    s.setCategory('reflection');
    expect(ids()).toEqual(['mood-m1', 'ref']);
    s.setCategory(null);
    expect(ids()).toHaveLength(4);
  });

  it('a failed load logs and keeps what was shown', async () => {
    backend.handle('get_thought_trap_entries', () => [entry({})]);
    const s = store();
    await s.loadFeed();
    backend.handle('get_mood_entries', () => {
      throw 'database is locked';
    });
    await s.loadFeed();
    expect(get(s.feed).map((item) => item.id)).toEqual(['e1']);
    expect(get(s).loading).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[ThoughtTrap] Failed to load feed:', 'database is locked');
  });

  it('the feed changes with the lists and the filter, not with the loading flag', async () => {
    backend.handle('get_thought_trap_entries', () => [entry({})]);
    const s = store();
    const seen: string[][] = [];
    const stop = s.feed.subscribe((feed) => seen.push(feed.map((item) => item.id)));
    await s.loadFeed();
    expect(seen).toEqual([[], ['e1']]);
    s.setCategory(null);
    s.setCategory('blocker');
    s.setCategory('blocker');
    expect(seen).toEqual([[], ['e1'], []]);
    backend.handle('get_mood_entries', () => Promise.reject('database is locked'));
    await s.loadFeed();
    expect(seen).toHaveLength(3);
    expect(get(s).loading).toBe(false);
    stop();
  });

  it('reads a malformed reply leniently and drops items it cannot show', async () => {
    backend.handle('get_thought_trap_entries', () => [
      entry({ id: 'odd', category: 'rant', tags: 'x', moodScore: 'high' }),
      { id: 'no-text', createdAt: '2026-03-05T09:00:00Z' },
      null,
    ]);
    const s = store();
    await s.loadFeed();
    expect(get(s).entries).toEqual([
      { id: 'odd', content: 'Shipped it', category: 'brain_dump', tags: [], createdAt: '2026-03-05T09:00:00Z' },
    ]);
  });
});

describe('entries', () => {
  it('a created entry goes to the front, even before the feed was loaded', async () => {
    backend.handle('create_thought_trap_entry', ({ request }) => entry({ id: 'new', ...(request as object) }));
    const s = store();
    const made = await s.createEntry({ content: 'Note', category: 'blocker', promptUsed: 'P' });
    expect(made?.id).toBe('new');
    expect(backend.callsOf('create_thought_trap_entry')).toEqual([
      { request: { content: 'Note', category: 'blocker', promptUsed: 'P' } },
    ]);
    expect(get(s).entries.map((e) => e.id)).toEqual(['new']);
  });

  it('a failed create answers null and logs; a failed delete answers false and keeps the item', async () => {
    backend.handle('get_thought_trap_entries', () => [entry({})]);
    backend.handle('create_thought_trap_entry', () => Promise.reject('disk full'));
    backend.handle('delete_thought_trap_entry', () => Promise.reject('disk full'));
    const s = store();
    await s.loadFeed();
    expect(await s.createEntry({ content: 'x' })).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[ThoughtTrap] Failed to create entry:', 'disk full');
    expect(await s.deleteEntry('e1')).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[ThoughtTrap] Failed to delete entry:', 'disk full');
    expect(get(s).entries.map((e) => e.id)).toEqual(['e1']);

    backend.handle('delete_thought_trap_entry', () => null);
    expect(await s.deleteEntry('e1')).toBe(true);
    expect(backend.callsOf('delete_thought_trap_entry').at(-1)).toEqual({ id: 'e1' });
    expect(get(s).entries).toEqual([]);
  });
});

function memoryStorage(initial?: string): PromptStorage & { value: () => string | null } {
  let stored: string | null = initial ?? null;
  return {
    getItem: () => stored,
    setItem: (_key, value) => void (stored = value),
    value: () => stored,
  };
}

describe('prompt rotation', () => {
  it('five openings show the five default prompts in order, the sixth the first again', () => {
    const storage = memoryStorage();
    const rotation = createPromptRotation({ storage: () => storage });
    const shown = Array.from({ length: 6 }, () => rotation.promptFor('default'));
    expect(shown).toEqual([...CONTEXT_PROMPTS.default, CONTEXT_PROMPTS.default[0]]);
    expect(JSON.parse(storage.value()!)).toEqual({
      morning: 0, afternoon: 0, evening: 0, post_session: 0, default: 1,
    });
  });

  it.each([
    ['not json', '{oops'],
    ['a list', '[3]'],
    ['a number', '7'],
  ])('a counter stored as %s starts from the defaults', (_what, stored) => {
    const storage = memoryStorage(stored);
    const rotation = createPromptRotation({ storage: () => storage });
    expect(rotation.promptFor('post_session')).toBe(CONTEXT_PROMPTS.post_session[0]);
    expect(JSON.parse(storage.value()!).post_session).toBe(1);
  });

  it('a missing or unusable key counts as 0, other keys are kept', () => {
    const storage = memoryStorage(JSON.stringify({ default: 3, 'category:win': 'x' }));
    const rotation = createPromptRotation({ storage: () => storage });
    expect(rotation.promptForCategory('win')).toBe('What went well?');
    expect(rotation.promptForCategory('win')).toBe("One thing you're proud of right now?");
    expect(rotation.promptFor('nonsense')).toBe(CONTEXT_PROMPTS.default[3]);
    expect(JSON.parse(storage.value()!)).toEqual({ default: 4, 'category:win': 2 });
  });

  it.each([
    [new Date(2026, 2, 5, 11, 59), 'morning'],
    [new Date(2026, 2, 5, 12, 0), 'afternoon'],
    [new Date(2026, 2, 5, 16, 59), 'afternoon'],
    [new Date(2026, 2, 5, 17, 0), 'evening'],
  ] as const)('at %s the time of day and brain dumps take the %s prompts', (at, context) => {
    const storage = memoryStorage();
    const rotation = createPromptRotation({ storage: () => storage, clock: () => at });
    expect(rotation.promptFor()).toBe(CONTEXT_PROMPTS[context][0]);
    expect(rotation.promptForCategory('brain_dump')).toBe(CONTEXT_PROMPTS[context][1]);
  });

  it('storage that throws still gives prompts', () => {
    const rotation = createPromptRotation({
      storage: () => ({
        getItem: () => {
          throw new Error('denied');
        },
        setItem: () => {
          throw new Error('denied');
        },
      }),
    });
    expect(rotation.promptFor('default')).toBe(CONTEXT_PROMPTS.default[0]);
  });
});

describe('the daily review prompt', () => {
  it('is the same all day and changes after local midnight', () => {
    const morning = dailyReviewPrompt(new Date(2026, 2, 5, 0, 0));
    expect(dailyReviewPrompt(new Date(2026, 2, 5, 23, 59))).toBe(morning);
    expect(dailyReviewPrompt(new Date(2026, 2, 6, 0, 0))).not.toBe(morning);
  });

  it.each([
    // 1 January is day 1; 29 March 2026, a daylight-saving day in Berlin, is day 88.
    [new Date(2026, 0, 1, 12), DAILY_REVIEW_PROMPTS[1]],
    [new Date(2026, 0, 4, 12), DAILY_REVIEW_PROMPTS[4]],
    [new Date(2026, 0, 5, 12), DAILY_REVIEW_PROMPTS[0]],
    [new Date(2026, 2, 29, 23, 30), DAILY_REVIEW_PROMPTS[88 % 5]],
  ])('on %s it is %j', (at, prompt) => {
    expect(dailyReviewPrompt(at)).toBe(prompt);
  });
});
