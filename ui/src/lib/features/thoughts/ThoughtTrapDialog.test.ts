import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import {
  CONTEXT_PROMPTS,
  createPromptRotation,
  createThoughtTrapStore,
  PROMPT_COUNTER_KEY,
  type ThoughtTrapStore,
} from '$lib/features/thoughts/store';
import ThoughtTrapDialog from './ThoughtTrapDialog.svelte';

let backend: FakeBackend;
let store: ThoughtTrapStore;
let onClose: ReturnType<typeof vi.fn>;

const settle = () => vi.advanceTimersByTimeAsync(0);
const area = () => screen.getByRole('textbox', { name: 'Thought' }) as HTMLTextAreaElement;
const saveButton = () => screen.getByRole('button', { name: /^Sav/ }) as HTMLButtonElement;

function show(props: Record<string, unknown> = {}) {
  // `context` is also a mount option: the props go in whole.
  return render(ThoughtTrapDialog, {
    props: {
      isOpen: true,
      onClose,
      store,
      rotation: createPromptRotation({ clock: () => new Date(2026, 2, 5, 9, 0) }),
      ...props,
    },
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 5, 9, 0) });
  localStorage.clear();
  backend = fakeBackend({
    create_thought_trap_entry: ({ request }) => ({
      id: 'e1',
      tags: [],
      createdAt: '2026-03-05T08:00:00Z',
      ...(request as object),
    }),
  });
  store = createThoughtTrapStore({ invoke: backend.invoke });
  onClose = vi.fn();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('thought-trap dialog', () => {
  it('takes one prompt per opening: five openings give the five default prompts, the sixth the first', async () => {
    const view = show({ isOpen: false });
    const shown: string[] = [];
    for (let i = 0; i < 6; i += 1) {
      await view.rerender({ isOpen: true });
      shown.push(area().placeholder);
      await view.rerender({ isOpen: false });
    }
    expect(shown).toEqual([...CONTEXT_PROMPTS.default, CONTEXT_PROMPTS.default[0]]);
  });

  it('a counter stored as invalid JSON starts the rotation from the defaults', () => {
    localStorage.setItem(PROMPT_COUNTER_KEY, '{"default": 2');
    show({ context: 'post_session' });
    expect(area().placeholder).toBe(CONTEXT_PROMPTS.post_session[0]);
    expect(screen.getByText('Post-session')).toBeTruthy();
  });

  it('puts the focus into the text area 50 ms after opening', async () => {
    show();
    await vi.advanceTimersByTimeAsync(49);
    expect(document.activeElement).not.toBe(area());
    await vi.advanceTimersByTimeAsync(1);
    expect(document.activeElement).toBe(area());
  });

  it('saves the trimmed text with category, mood, session and prompt, then resets and closes', async () => {
    show({ context: 'post_session', focusSessionId: 's1' });
    expect(saveButton().disabled).toBe(true);
    await fireEvent.input(area(), { target: { value: '  Got the draft done \n' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Win' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Mood 4 of 5' }));
    await fireEvent.click(saveButton());
    await settle();
    expect(backend.callsOf('create_thought_trap_entry')).toEqual([
      {
        request: {
          content: 'Got the draft done',
          category: 'win',
          moodScore: 4,
          focusSessionId: 's1',
          promptUsed: CONTEXT_PROMPTS.post_session[0],
        },
      },
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(area().value).toBe('');
    expect(screen.getByRole('button', { name: 'Brain Dump' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('a mood tapped twice, or cleared, is left out; Ctrl+Enter saves; blank text never saves', async () => {
    show();
    await fireEvent.keyDown(area(), { key: 'Enter', ctrlKey: true });
    await fireEvent.input(area(), { target: { value: '   ' } });
    await fireEvent.keyDown(area(), { key: 'Enter', ctrlKey: true });
    await settle();
    expect(backend.callsOf('create_thought_trap_entry')).toEqual([]);

    await fireEvent.click(screen.getByRole('button', { name: 'Mood 2 of 5' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Mood 2 of 5' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Mood 3 of 5' }));
    await fireEvent.click(screen.getByRole('button', { name: 'clear' }));
    expect(screen.queryByRole('button', { name: 'clear' })).toBeNull();
    await fireEvent.input(area(), { target: { value: 'Tea' } });
    await fireEvent.keyDown(area(), { key: 'Enter', metaKey: true });
    await settle();
    const [call] = backend.callsOf('create_thought_trap_entry');
    expect(call.request).toEqual({ content: 'Tea', category: 'brain_dump', promptUsed: CONTEXT_PROMPTS.default[0] });
  });

  it('a failed save stays open with the text, category and mood kept', async () => {
    backend.handle('create_thought_trap_entry', () => Promise.reject('disk full'));
    show();
    await fireEvent.input(area(), { target: { value: 'Keep me' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Blocker' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Mood 1 of 5' }));
    await fireEvent.click(saveButton());
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(area().value).toBe('Keep me');
    expect(area().disabled).toBe(false);
    expect(screen.getByRole('button', { name: 'Blocker' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Mood 1 of 5' }).getAttribute('aria-pressed')).toBe('true');
    expect(console.error).toHaveBeenCalledWith('[ThoughtTrap] Failed to save entry:', expect.anything());
  });

  it('shows "Saving..." and a disabled text area while the save runs', async () => {
    let answer: (value: unknown) => void = () => {};
    backend.handle('create_thought_trap_entry', () => new Promise((resolve) => (answer = resolve)));
    show();
    await fireEvent.input(area(), { target: { value: 'Slow' } });
    await fireEvent.click(saveButton());
    expect(saveButton().textContent).toBe('Saving...');
    expect(saveButton().disabled).toBe(true);
    expect(area().disabled).toBe(true);
    answer({ id: 'e1', content: 'Slow', category: 'brain_dump', tags: [], createdAt: '2026-03-05T08:00:00Z' });
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('Escape and a click on the backdrop close without saving; closing resets the form', async () => {
    const view = show();
    await fireEvent.input(area(), { target: { value: 'Draft' } });
    await fireEvent.keyDown(area(), { key: 'Escape' });
    await fireEvent.click(screen.getByTestId('thought-trap-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(backend.callsOf('create_thought_trap_entry')).toEqual([]);
    await view.rerender({ isOpen: false });
    await view.rerender({ isOpen: true });
    expect(area().value).toBe('');
  });
});
