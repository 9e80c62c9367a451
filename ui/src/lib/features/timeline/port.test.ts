import { get, writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { framePorts } from '$lib/app/wiring';
import { handlersOf } from '$lib/frame/ports';
import { taskStore } from '$lib/features/tasks/store';
import { installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import type { PauseShare } from '$lib/features/focus/flow';
import type { CalendarSource, ExternalEvent } from '$lib/features/calendar/commands';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { createBlockTypeStore } from '$lib/features/tasks/block-types';
import { segmentFill } from '$lib/features/tasks/subtasks';
import { noSubtaskMode } from '$lib/frame/runtime';
import type { DisplayBlock } from './blocks';
import { timelineContext, type TimerView } from './port';

const at = (hour: number, minute = 0) => new Date(2026, 2, 5, hour, minute);

function setUp() {
  const types = createBlockTypeStore({ storage: null });
  const stores = {
    todayTasks: writable<TaskRecord[]>([]),
    tasks: writable<TaskRecord[]>([]),
    blockTypes: types,
    typeOf: (tags: readonly string[] | null | undefined) => types.getFromTags(tags),
    occurrences: writable<TaskOccurrence[]>([]),
    recurring: writable<RecurringTask[]>([]),
    calendarSources: writable<CalendarSource[]>([]),
    externalEvents: writable<ExternalEvent[]>([]),
    timer: writable<TimerView>({ session: null, isRemote: false, remoteTaskId: null, elapsedSeconds: 0 }),
    pauseShares: writable<ReadonlyMap<string, PauseShare>>(new Map()),
  };
  const frame = testFrameState({ now: writable(at(10)) });
  return { stores, frame, context: timelineContext(frame, stores) };
}

describe('the timeline context', () => {
  it('rebuilds the blocks when a store changes and with the minute clock', () => {
    const { stores, frame, context } = setUp();
    const ends = () => get(context.displayBlocks).map((b) => [b.id, b.end]);
    stores.todayTasks.set([task({ id: 'open', status: 'done', scheduledStart: at(9).toISOString() })]);
    expect(ends()).toEqual([['open', at(10).toISOString()]]);
    frame.now.set(at(10, 1));
    expect(ends()).toEqual([['open', at(10, 1).toISOString()]]);
    stores.externalEvents.set([
      { id: 'e', sourceId: 's', uid: 'e', title: 'Call', startTime: at(8).toISOString(), endTime: at(8, 30).toISOString(), allDay: false },
    ]);
    expect(ends().map(([id]) => id)).toEqual(['external-e', 'open']);
  });

  // The span the task pages draw the running task over: the bar's own, here or mirrored.
  it.each<[string, TimerView, [string, string, string] | null]>([
    [
      'a local session counted 5 minutes before its start',
      { session: { taskId: 'a', startedAt: at(9, 5).toISOString(), elapsedOffsetSeconds: 300 }, isRemote: false,
        remoteTaskId: null, elapsedSeconds: 0, targetDurationSeconds: 60 },
      ['a', at(9).toISOString(), at(9, 1).toISOString()],
    ],
    [
      "the other device's session",
      { session: null, isRemote: true, remoteTaskId: 'b', remoteStartedAt: at(15, 43).toISOString(),
        elapsedSeconds: 0, targetDurationSeconds: 900 },
      ['b', at(15, 43).toISOString(), at(15, 58).toISOString()],
    ],
    [
      'a session without a target',
      { session: { taskId: 'a', startedAt: at(9).toISOString() }, isRemote: false, remoteTaskId: null, elapsedSeconds: 0 },
      null,
    ],
    ['no session', { session: null, isRemote: false, remoteTaskId: null, elapsedSeconds: 0 }, null],
  ])('the running span of %s', (_name, timer, span) => {
    const { stores, context } = setUp();
    stores.timer.set(timer);
    const got = get(context.runningSpan);
    expect(got ? [got.taskId, got.start, got.end] : null).toEqual(span);
  });

  it('shows the plan behind the running session shifted, except what the user moved by hand', () => {
    const { stores, frame, context } = setUp();
    stores.todayTasks.set([
      task({ id: 'a', scheduledStart: at(9).toISOString(), estimatedMinutes: 30 }),
      task({ id: 'b', scheduledStart: at(9, 30).toISOString(), estimatedMinutes: 30 }),
    ]);
    stores.timer.set({
      session: { taskId: 'a', startedAt: at(9).toISOString() },
      isRemote: false,
      remoteTaskId: null,
      elapsedSeconds: 3600,
      targetDurationSeconds: 1800,
    });
    const startOfB = () => get(context.displayBlocks).find((b) => b.id === 'b')?.start;
    expect(startOfB()).toBe(at(10).toISOString());
    frame.handMoved.set(new Set(['b']));
    expect(startOfB()).toBe(at(9, 30).toISOString());
  });

  it('draws the session on another device from its own start and target', () => {
    const { stores, context } = setUp();
    stores.tasks.set([task({ id: 'r', title: 'Read', status: 'inbox' })]);
    stores.timer.set({
      session: null,
      isRemote: true,
      remoteTaskId: 'r',
      remoteStartedAt: at(9, 50).toISOString(),
      remoteElapsedOffsetSeconds: 0,
      elapsedSeconds: 600,
      targetDurationSeconds: 900,
    });
    const shown = get(context.displayBlocks).map((b) => [b.id, b.start, b.end]);
    expect(shown).toEqual([['r', at(9, 50).toISOString(), at(10, 5).toISOString()]]);
  });

  it('gives the running subtask its colour', () => {
    const { stores, frame, context } = setUp();
    const subs = [task({ id: 's1', parentId: 'p', position: 0 }), task({ id: 's2', parentId: 'p', position: 1 })];
    stores.tasks.set(subs);
    frame.subtasksByParent = writable(new Map([['p', subs]]));
    const colourOf = timelineContext(frame, stores).activeSubtaskColorFromTag;
    expect(get(context.activeSubtaskColorFromTag)).toBeNull();
    frame.subtaskMode.set({ ...noSubtaskMode(), active: true, activeSubtaskId: 's2' });
    expect(get(colourOf)).toBe(segmentFill(1));
  });
});

describe('the wired timeline', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('draws a done task with the pause share the focus flow loaded at start', async () => {
    vi.useFakeTimers({ now: at(12) });
    const bridge = installFakeBridge({
      handlers: {
        get_tasks: () => [
          task({ id: 'done', status: 'done', scheduledStart: at(9).toISOString(), actualMinutes: 50, estimatedMinutes: 30 }),
        ],
        get_focus_sessions: () => [
          {
            id: 's',
            taskId: 'done',
            startedAt: at(9).toISOString(),
            endedAt: at(9, 50).toISOString(),
            pausedDurationSeconds: 600,
            pauseIntervals: [{ start: at(9, 10).toISOString(), end: at(9, 20).toISOString() }],
          },
        ],
      },
    });
    const frame = testFrameState({ now: writable(at(12)) });
    const handlers = handlersOf(framePorts, frame);
    const { context } = handlers;
    await taskStore.load();
    await handlers.loadAfterTasks?.();
    const [shown] = get(context?.displayBlocks ?? writable([])) as DisplayBlock[];
    expect(shown).toMatchObject({ id: 'done', pauseFraction: 0.2, pauseRelativeStart: 0.2, overtimeFraction: 0.2 });
    expect(bridge.callsOf('get_focus_sessions')).toHaveLength(1);
    handlers.destroy?.();
  });
});
