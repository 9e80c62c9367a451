import { render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCelebrationStore, type CelebrationStore } from '$lib/features/celebration/store';
import CelebrationToast from './CelebrationToast.svelte';

let store: CelebrationStore;

beforeEach(() => {
  vi.useFakeTimers();
  store = createCelebrationStore({ rng: () => 0, audio: () => { throw new Error('silent'); }, confetti: () => {} });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('CelebrationToast', () => {
  it('shows the icon, the message and the points inside a polite live region', async () => {
    render(CelebrationToast, { store });
    const region = screen.getByRole('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.textContent?.trim()).toBe('');

    store.celebrate('task', 10);
    await tick();
    expect(region.querySelector('img')?.getAttribute('src')).toBe('./icons/gamification/task-complete@48.png');
    expect(screen.getByText('Nice!')).toBeTruthy();
    expect(screen.getByText('+10 pts')).toBeTruthy();
    expect(region.contains(screen.getByText('+10 pts'))).toBe(true);
    expect(region.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
    // Shown over the page, it never takes the click meant for what lies under it.
    expect(region.style.pointerEvents).toBe('none');
    expect(screen.getByTestId('celebration-toast').style.pointerEvents).toBe('none');
  });

  it('with 0 points shows no points', async () => {
    render(CelebrationToast, { store });
    store.levelUp(4);
    await tick();
    expect(screen.getByText('Level 4!')).toBeTruthy();
    expect(screen.getByRole('status').textContent).not.toMatch(/pts/);
  });

  it('goes away when the store hides it, and shows a title as text', async () => {
    render(CelebrationToast, { store });
    store.celebrateQuest('<b>Tidy</b>', 5);
    await tick();
    expect(screen.getByText('Quest complete · <b>Tidy</b>')).toBeTruthy();
    expect(screen.getByRole('status').querySelector('b')).toBeNull();
    store.dismiss();
    await tick();
    expect(screen.queryByTestId('celebration-toast')).toBeNull();
  });
});
