// The nudge card over the window's kinds of stores, answered by a fake bridge, on fake timers.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { task } from '$lib/frame/testing/task';
import type { MoodEntryRecord } from '$lib/features/journal/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { createCheckinStore } from '$lib/features/journal/store';
import { createInsightsStore } from '$lib/features/insights/store';
import { createTaskStore } from '$lib/features/tasks/store';
import { createTimerStore } from '$lib/features/focus/store';
import { taskBackend } from '$lib/features/tasks/testing/task-backend';
import NudgeCard from './NudgeCard.svelte';

const MINUTE = 60_000;
const inbox = (n: number): TaskRecord[] =>
  Array.from({ length: n }, (_, i) => task({ id: `inbox-${i}`, title: `Idea ${i}`, status: 'inbox' }));

function checkin(fields: Partial<MoodEntryRecord>, minutesAgo: number): MoodEntryRecord {
  const at = new Date(Date.now() - minutesAgo * MINUTE).toISOString();
  return { id: 'entry-1', entryType: 'morning', recordedAt: at, createdAt: at, ...fields };
}

interface Setup {
  tasks?: TaskRecord[];
  entries?: MoodEntryRecord[];
  session?: Record<string, unknown> | null;
}

async function show({ tasks = [], entries = [], session = null }: Setup = {}) {
  const backend = taskBackend(tasks);
  const handlers: Record<string, CommandHandler> = {
    ...backend.handlers,
    get_mood_entries: () => entries,
    get_current_session: () => session,
    validate_session_freshness: () => null,
    heartbeat_session: () => null,
  };
  installFakeBridge({ handlers });
  const taskStore = createTaskStore({ broadcast: () => Promise.resolve(), clock: () => new Date() });
  const checkins = createCheckinStore({ progression: { reconcileMoodCheckins: () => {} } });
  const timer = createTimerStore({ sync: () => Promise.resolve(null) });
  await Promise.all([taskStore.load(), checkins.loadRecentEntries(), timer.loadCurrentSession()]);
  render(NudgeCard, {
    props: {
      stores: {
        todayTasks: taskStore.scheduledTasks,
        inboxTasks: taskStore.inboxTasks,
        allTasks: taskStore,
        sessionActive: timer.isSessionActive,
        timer,
        recentEntries: checkins.recentEntries,
        insights: createInsightsStore(),
      },
    },
  });
  return { taskStore, timer };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const card = () => screen.queryByTestId('nudge-card');
const dismiss = () => fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));

beforeEach(() => {
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the nudge card', () => {
  it('greets the morning 2 s after it appears, and a dismissal holds for the day', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 10, 8, 30) });
    const { taskStore } = await show({ tasks: inbox(3) });
    expect(card()).toBeNull();
    await advance(2_000);
    expect(card()?.textContent).toContain('Good morning');
    expect(card()?.textContent).toContain(
      'You have 3 tasks in your inbox. Schedule one to start your day with intention.',
    );

    await dismiss();
    expect(card()).toBeNull();
    // A change of the lists evaluates again, the minute ticks too; neither brings it back.
    await taskStore.create({ title: 'One more idea' });
    await advance(10 * MINUTE);
    expect(card()).toBeNull();
  });

  it('puts a low check-in first, and lets it go two hours after it was recorded', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 10, 12, 0) });
    await show({ entries: [checkin({ moodScore: 3 }, 10)] });
    await advance(2_000);
    expect(card()?.textContent).toContain("Feeling low? That's okay");
    expect(card()?.textContent).toContain(
      'Progress beats perfection. Try one tiny task, or take a break if you need it.',
    );

    // Nothing was completed: at 13:50 the check-in is two hours old and the midday nudge is left.
    await advance(110 * MINUTE);
    expect(card()?.textContent).toContain('Still time to win today');
  });

  it('asks for a break in a long session, again in the next hour after a dismissal', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 10, 15, 10) });
    const startedAt = new Date(Date.now() - 100 * MINUTE).toISOString();
    await show({
      session: {
        id: 'session-1',
        taskId: null,
        startedAt,
        targetDurationMinutes: 120,
        pausedDurationSeconds: 0,
        elapsedOffsetSeconds: 0,
        isPaused: false,
        pauseIntervals: [],
      },
    });
    await advance(2_000);
    expect(card()?.textContent).toContain('Time for a break?');
    expect(card()?.textContent).toContain(
      "You've been focused for 90+ minutes. A short break can boost your next session.",
    );

    await dismiss();
    await advance(48 * MINUTE);
    expect(card()).toBeNull();
    // The 60-second tick after 16:00 renews the hour, and with it the nudge's id.
    await advance(2 * MINUTE);
    expect(card()?.textContent).toContain('Time for a break?');
  });

  it('shows nothing when no nudge applies', async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 10, 20, 0) });
    await show({ tasks: inbox(2) });
    await advance(5 * MINUTE);
    expect(card()).toBeNull();
  });
});
