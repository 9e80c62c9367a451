import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import { createThoughtTrapStore, dailyReviewPrompt, type ThoughtTrapStore } from '$lib/features/thoughts/store';
import DailyReviewCard from './DailyReviewCard.svelte';

let backend: FakeBackend;
let store: ThoughtTrapStore;
let toasts: NotificationStore;

const settle = () => vi.advanceTimersByTimeAsync(0);
const area = () => screen.getByPlaceholderText('A line or two is plenty.') as HTMLTextAreaElement;
const save = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers();
  backend = fakeBackend({
    create_thought_trap_entry: ({ request }) => ({ id: 'r1', createdAt: '2026-03-05T20:00:00Z', ...(request as object) }),
  });
  store = createThoughtTrapStore({ invoke: backend.invoke });
  toasts = createNotifications();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the daily reflection card', () => {
  it('keeps its prompt all day and takes the next one after local midnight', async () => {
    const now = writable(new Date(2026, 2, 5, 0, 1));
    render(DailyReviewCard, { now, store, notifications: toasts });
    const first = dailyReviewPrompt(new Date(2026, 2, 5, 12));
    expect(screen.getByText(first)).toBeTruthy();
    now.set(new Date(2026, 2, 5, 23, 59));
    await settle();
    expect(screen.getByText(first)).toBeTruthy();
    now.set(new Date(2026, 2, 6, 0, 0));
    await settle();
    expect(screen.queryByText(first)).toBeNull();
    expect(screen.getByText(dailyReviewPrompt(new Date(2026, 2, 6, 12)))).toBeTruthy();
  });

  it('saves a tagged reflection with the day\'s prompt, says so and clears the text', async () => {
    const day = new Date(2026, 2, 5, 20, 0);
    render(DailyReviewCard, { now: writable(day), store, notifications: toasts });
    expect(save().disabled).toBe(true);
    await fireEvent.input(area(), { target: { value: '  Walked at lunch  ' } });
    await fireEvent.click(save());
    await settle();
    expect(backend.callsOf('create_thought_trap_entry')).toEqual([
      {
        request: {
          content: 'Walked at lunch',
          category: 'reflection',
          promptUsed: dailyReviewPrompt(day),
          tags: ['daily_review'],
        },
      },
    ]);
    expect(get(toasts.list).map((t) => [t.type, t.message])).toEqual([['success', 'Reflection saved.']]);
    expect(area().value).toBe('');
    expect(get(store).entries.map((e) => e.id)).toEqual(['r1']);
  });

  it('a failed save shows exactly the reflection error and keeps the text', async () => {
    backend.handle('create_thought_trap_entry', () => Promise.reject('disk full'));
    render(DailyReviewCard, { now: writable(new Date(2026, 2, 5, 20)), store, notifications: toasts });
    await fireEvent.input(area(), { target: { value: 'Keep this' } });
    await fireEvent.click(save());
    await settle();
    expect(get(toasts.list).map((t) => [t.type, t.message])).toEqual([
      ['error', "Couldn't save your reflection. Try again."],
    ]);
    expect(area().value).toBe('Keep this');
    expect(save().disabled).toBe(false);
  });
});
