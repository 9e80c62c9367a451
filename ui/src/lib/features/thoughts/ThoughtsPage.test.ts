import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import {
  CATEGORY_PROMPTS,
  CONTEXT_PROMPTS,
  createPromptRotation,
  createThoughtTrapStore,
  type ThoughtTrapStore,
} from '$lib/features/thoughts/store';
import ThoughtsPage from './ThoughtsPage.svelte';

// 10:00 on Thursday 5 March 2026, local time.
const NOW = new Date(2026, 2, 5, 10, 0);
const at = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute).toISOString();

let backend: FakeBackend;
let store: ThoughtTrapStore;
let navigate: ReturnType<typeof vi.fn>;

const settle = () => vi.advanceTimersByTimeAsync(0);
const composer = () => screen.getByRole('textbox', { name: 'New entry' }) as HTMLTextAreaElement;
const saveButton = () => screen.getByRole('button', { name: /^Sav/ }) as HTMLButtonElement;
const headings = () => screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent);
const cards = () => screen.queryAllByTestId('feed-item');

function show() {
  return render(ThoughtsPage, {
    settings: writable({ use24HourTime: true }),
    navigate,
    store,
    rotation: createPromptRotation({ clock: () => NOW }),
    clock: () => NOW,
    locale: 'en-US',
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  localStorage.clear();
  backend = fakeBackend({
    get_thought_trap_entries: () => [
      { id: 'w', content: 'Shipped\nthe report', category: 'win', moodScore: 5, tags: [],
        focusSessionId: 's1', createdAt: at(5, 9, 5) },
      { id: 'b', content: 'Email pile', category: 'blocker', tags: [], createdAt: at(4, 18, 30) },
    ],
    get_mood_entries: () => [
      { id: 'm', entryType: 'morning', moodScore: 7, recordedAt: at(5, 8), createdAt: at(5, 8),
        notes: 'Slept well' },
      { id: 'q', entryType: 'quick', moodScore: 3, recordedAt: at(2, 12), createdAt: at(2, 12),
        notes: 'Meh' },
      { id: 'blank', entryType: 'evening', moodScore: 3, recordedAt: at(4, 20), createdAt: at(4, 20),
        notes: '   ' },
    ],
    delete_thought_trap_entry: () => null,
    create_thought_trap_entry: ({ request }) => ({ id: 'new', tags: [], createdAt: at(5, 10), ...(request as object) }),
  });
  store = createThoughtTrapStore({ invoke: backend.invoke, clock: () => NOW });
  navigate = vi.fn();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the journal page', () => {
  it('loads on each visit and groups the feed by local day, mood notes among the entries', async () => {
    show();
    expect(screen.getByText('Loading entries...')).toBeTruthy();
    await settle();
    expect(headings()).toEqual(['Today', 'Yesterday', 'Monday, March 2']);
    expect(cards().map((c) => c.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      expect.stringContaining('Shipped the report Win Mood 5/5 09:05 Linked to focus session'),
      'From Morning Check-in Slept well Reflection Mood 7/10 08:00',
      expect.stringContaining('Email pile Blocker 18:30'),
      'From Mood Check-in Meh Reflection Mood 3/10 12:00',
    ]);
    // Only journal entries can be deleted.
    expect(screen.getAllByRole('button', { name: 'Delete entry' })).toHaveLength(2);
    // The content keeps its line break.
    expect(within(cards()[0]).getByText(/Shipped/).textContent).toBe('Shipped\nthe report');
  });

  it('says so when there is nothing to show', async () => {
    backend.handle('get_thought_trap_entries', () => []).handle('get_mood_entries', () => []);
    show();
    await settle();
    expect(screen.getByText('Your story starts here.')).toBeTruthy();
  });

  it('the filter row narrows the feed and the store keeps the choice for the next visit', async () => {
    const first = show();
    await settle();
    const filters = within(screen.getByRole('group', { name: 'Filter' }));
    await fireEvent.click(filters.getByRole('button', { name: 'Win' }));
    expect(cards()).toHaveLength(1);
    await fireEvent.click(filters.getByRole('button', { name: 'Reflection' }));
    expect(cards().map((c) => c.dataset.source)).toEqual(['mood_note', 'mood_note']);
    first.unmount();
    show();
    await settle();
    expect(backend.callsOf('get_thought_trap_entries')).toHaveLength(2);
    expect(
      within(screen.getByRole('group', { name: 'Filter' }))
        .getByRole('button', { name: 'Reflection' })
        .getAttribute('aria-pressed'),
    ).toBe('true');
  });

  it('delete asks first; Cancel keeps the entry, Delete removes it', async () => {
    show();
    await settle();
    const [first, second] = screen.getAllByRole('button', { name: 'Delete entry' });
    await fireEvent.click(first);
    await fireEvent.click(second);
    // One question at a time.
    expect(screen.getAllByRole('button', { name: 'Delete' })).toHaveLength(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(backend.callsOf('delete_thought_trap_entry')).toEqual([]);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Delete entry' })[0]);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    expect(backend.callsOf('delete_thought_trap_entry')).toEqual([{ id: 'w' }]);
    expect(cards()).toHaveLength(3);
  });

  it('a failed delete closes the question and leaves the item', async () => {
    backend.handle('delete_thought_trap_entry', () => Promise.reject('locked'));
    show();
    await settle();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Delete entry' })[0]);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    expect(cards()).toHaveLength(4);
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it('the session link opens the history day of the item', async () => {
    show();
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Linked to focus session: open its History day' }));
    expect(navigate).toHaveBeenCalledWith('/history?date=2026-03-05');
  });

  it('the composer saves with the prompt shown, keeps the category and takes its next prompt', async () => {
    show();
    await settle();
    expect(composer().placeholder).toBe(CONTEXT_PROMPTS.morning[0]);
    await fireEvent.click(within(screen.getByRole('group', { name: 'Category' })).getByRole('button', { name: 'Win' }));
    expect(composer().placeholder).toBe(CATEGORY_PROMPTS.win[0]);
    await fireEvent.input(composer(), { target: { value: ' Ran 5k ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Mood 5 of 5' }));
    await fireEvent.keyDown(composer(), { key: 'Enter', ctrlKey: true });
    await settle();
    expect(backend.callsOf('create_thought_trap_entry')).toEqual([
      { request: { content: 'Ran 5k', category: 'win', moodScore: 5, promptUsed: CATEGORY_PROMPTS.win[0] } },
    ]);
    expect(composer().value).toBe('');
    expect(composer().placeholder).toBe(CATEGORY_PROMPTS.win[1]);
    expect(screen.getByRole('button', { name: 'Mood 5 of 5' }).getAttribute('aria-pressed')).toBe('false');
    expect(cards()[0].textContent).toContain('Ran 5k');
  });

  it('a failed save keeps text, category, mood and prompt', async () => {
    backend.handle('create_thought_trap_entry', () => Promise.reject('disk full'));
    show();
    await settle();
    await fireEvent.input(composer(), { target: { value: 'Keep' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Mood 2 of 5' }));
    await fireEvent.click(saveButton());
    await settle();
    expect(composer().value).toBe('Keep');
    expect(composer().placeholder).toBe(CONTEXT_PROMPTS.morning[0]);
    expect(screen.getByRole('button', { name: 'Mood 2 of 5' }).getAttribute('aria-pressed')).toBe('true');
    expect(console.error).toHaveBeenCalledWith('[ThoughtTrapTab] Failed to create:', expect.anything());
  });
});

describe('a long feed', () => {
  it('draws the rows in view of the whole feed, in its order, and a filter redraws from the top', async () => {
    // Thirty days of eight entries a day, newest first.
    const entries = Array.from({ length: 240 }, (_, i) => ({
      id: `e${i}`,
      content: `Entry ${i}`,
      category: i % 2 ? 'win' : 'blocker',
      tags: [],
      createdAt: new Date(NOW.getTime() - (i + 1) * 3 * 3600_000).toISOString(),
    }));
    backend.handle('get_thought_trap_entries', () => entries);
    backend.handle('get_mood_entries', () => []);
    show();
    await settle();
    const shown = () => cards().map((c) => c.textContent?.match(/Entry \d+/)?.[0]);
    const first = shown();
    expect(first.length).toBeGreaterThan(3);
    expect(first.length).toBeLessThan(40);
    expect(first).toEqual(first.map((_, i) => `Entry ${i}`));
    expect(headings()[0]).toBe('Today');

    await fireEvent.click(within(screen.getByRole('group', { name: 'Filter' })).getByRole('button', { name: 'Win' }));
    await settle();
    const wins = shown();
    expect(wins.length).toBeLessThan(40);
    expect(wins).toEqual(wins.map((_, i) => `Entry ${2 * i + 1}`));
  });
});

