import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createRemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTimerStore } from '$lib/features/focus/store';
import CurrentSessionCard from './CurrentSessionCard.svelte';

const NOW = Date.parse('2026-03-05T10:00:00Z');

async function show(extra: Partial<FocusSessionRecord>, props: Record<string, unknown> = {}) {
  installFakeBridge({
    handlers: {
      get_current_session: () => ({
        id: 's1',
        taskId: 't1',
        startedAt: new Date(NOW - 600_000).toISOString(),
        targetDurationMinutes: 25,
        ...extra,
      }),
      validate_session_freshness: () => null,
      heartbeat_session: () => null,
    },
  });
  const timer = createTimerStore({ remoteSession: createRemoteSessionStore(), sync: () => Promise.resolve(null) });
  await timer.loadCurrentSession();
  const order: string[] = [];
  const handlers = {
    onPauseResume: vi.fn(() => void order.push('pause-resume')),
    onBeforeComplete: vi.fn(() => void order.push('before')),
    onComplete: vi.fn(() => void order.push('complete')),
  };
  render(CurrentSessionCard, { timer, taskTitle: 'Bake bread', ...handlers, ...props });
  return { order };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('CurrentSessionCard', () => {
  it('shows the category banner, the title, the subtask and the time left', async () => {
    await show({}, { taskCategory: 'cooking', activeSubtaskTitle: 'Knead', blockTypeColor: '#aabbcc' });
    const card = screen.getByTestId('current-session-card');
    expect(card.textContent).toContain('Cooking');
    expect(card.textContent).toContain('Bake bread');
    expect(screen.getByText('Knead').style.color).toBe('rgb(170, 187, 204)');
    expect(card.textContent?.replace(/\s+/g, ' ')).toContain('15:00 remaining');
  });

  // The panel's own reading of the same clock: at the target and past it, the time over.
  it.each<[string, number, string]>([
    ['before its target', 600, '15:00 remaining'],
    ['at its target', 1500, '+0:00 over time'],
    ['past its target', 1538, '+0:38 over time'],
    ['an hour past', 1500 + 3600 + 5, '+1:00:05 over time'],
  ])('the time shown %s', async (_name, elapsed, text) => {
    await show({ startedAt: new Date(NOW - elapsed * 1000).toISOString() });
    const card = screen.getByTestId('current-session-card');
    expect(card.textContent?.replace(/\s+/g, ' ')).toContain(text);
  });

  it.each([
    [false, 'Pause', 'Now Focusing'],
    [true, 'Resume', 'Paused'],
  ])('paused %s: the button reads %s and the label %s', async (isPaused, name, label) => {
    const { order } = await show(isPaused ? { isPaused, pausedAt: new Date(NOW).toISOString() } : {});
    expect(screen.getByTestId('current-session-card').textContent).toContain(label);
    await fireEvent.click(screen.getByRole('button', { name }));
    expect(order).toEqual(['pause-resume']);
  });

  it('"Complete session" runs the before-complete step, then the completion', async () => {
    const { order } = await show({});
    await fireEvent.click(screen.getByRole('button', { name: 'Complete session' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['before', 'complete']);
  });

  it('"Complete session" is held while a completion runs', async () => {
    await show({}, { completionInProgress: true });
    expect((screen.getByRole('button', { name: 'Complete session' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
