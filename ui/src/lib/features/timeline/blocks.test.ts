import { describe, expect, it } from 'vitest';
import { task } from '$lib/frame/testing/task';
import type { ExternalEvent } from '$lib/features/calendar/commands';
import type { RecurringTask, TaskOccurrence } from '$lib/features/recurring/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { createBlockTypeStore } from '$lib/features/tasks/block-types';
import { segmentFill, subtaskColorTag } from '$lib/features/tasks/subtasks';
import { todayLocalDate } from '$lib/util/time';
import {
  activeSubtaskColor,
  buildBlocks,
  liveShift,
  type BlockInputs,
  type DisplayBlock,
  type FocusView,
} from './blocks';

// 10:00 local time, whatever the zone the tests run in.
const NOW = new Date(2026, 2, 5, 10, 0).getTime();
const at = (hour: number, minute = 0): string => new Date(2026, 2, 5, hour, minute).toISOString();
const minutesOf = (b: DisplayBlock): number => (Date.parse(b.end) - Date.parse(b.start)) / 60_000;
const types = createBlockTypeStore({ storage: null });

const noFocus: FocusView = {
  localTaskId: null,
  remoteTaskId: null,
  local: null,
  subtasks: { active: false, activeSubtaskId: null, subtaskStartSeconds: 0 },
};

function inputs(fields: Partial<BlockInputs> = {}): BlockInputs {
  return {
    todayTasks: [],
    typeOf: (tags) => types.getFromTags(tags),
    pauseShares: new Map(),
    subtasksByParent: new Map(),
    focus: noFocus,
    occurrences: [],
    recurring: [],
    events: [],
    sources: [],
    now: NOW,
    ...fields,
  };
}

const only = (fields: Partial<BlockInputs>): DisplayBlock => {
  const blocks = buildBlocks(inputs(fields));
  expect(blocks).toHaveLength(1);
  return blocks[0];
};

describe('the running session', () => {
  // A 15-minute session on a task with neither estimate nor category, started at 09:50: the
  // device running it still holds the task as it was in the inbox, the other one the pulled copy.
  const running = { taskId: 's', startedAt: at(9, 50), targetSeconds: 900, offsetSeconds: 0 };
  const inbox = task({ id: 's', title: 'Sort the mail', status: 'inbox' });
  const pulled = task({ id: 's', title: 'Sort the mail', status: 'in_progress', scheduledStart: at(9, 50) });
  const here: FocusView = { ...noFocus, localTaskId: 's', running,
    local: { startedAt: at(9, 50), targetSeconds: 900, elapsedSeconds: 600 } };
  const there: FocusView = { ...noFocus, remoteTaskId: 's', running };

  it('draws the same bar on the device running it and on the other', () => {
    const onThisDevice = only({ todayTasks: [], tasks: [inbox], focus: here });
    const onTheOther = only({ todayTasks: [pulled], tasks: [pulled], focus: there });
    expect(onThisDevice).toEqual(onTheOther);
    expect(onThisDevice).toMatchObject({ taskId: 's', start: at(9, 50), end: at(10, 5), category: null });
  });

  it('takes its length from the session target, its start from the time done before it', () => {
    const planned = task({ id: 's', status: 'in_progress', scheduledStart: at(9, 30), estimatedMinutes: 60 });
    const b = only({ todayTasks: [planned], focus: { ...there, running: { ...running, offsetSeconds: 20 * 60 } } });
    expect(b.start).toBe(at(9, 30));
    expect(minutesOf(b)).toBe(15);
  });

  it('leaves a subtask session and an unknown task alone', () => {
    expect(buildBlocks(inputs({ tasks: [inbox], focus: { ...there, running: { ...running, taskId: 'x' } } }))).toEqual([]);
    const sub = task({ id: 's', parentId: 'p', status: 'in_progress' });
    expect(buildBlocks(inputs({ tasks: [sub], focus: here }))).toEqual([]);
  });
});

describe('the order of blocks', () => {
  it('breaks a tie of starts by id, whatever order the tasks came in', () => {
    const a = task({ id: 'a', status: 'scheduled', scheduledStart: at(11) });
    const b = task({ id: 'b', status: 'scheduled', scheduledStart: at(11) });
    const ids = (tasks: TaskRecord[]) => buildBlocks(inputs({ todayTasks: tasks })).map((x) => x.id);
    expect(ids([b, a])).toEqual(['a', 'b']);
    expect(ids([a, b])).toEqual(['a', 'b']);
  });
});

describe('task blocks', () => {
  it('a done task keeps its actual length and shows the pause and overtime shares', () => {
    const b = only({
      todayTasks: [task({ id: 't', status: 'done', scheduledStart: at(8), actualMinutes: 50, estimatedMinutes: 30 })],
      pauseShares: new Map([['t', { fraction: 0.2, relativeStart: 0.5 }]]),
    });
    expect(minutesOf(b)).toBe(50);
    expect(b.pauseFraction).toBeCloseTo(0.2);
    expect(b.pauseRelativeStart).toBeCloseTo(0.5);
    expect(b.overtimeFraction).toBeCloseTo(0.2);
    expect(b.completed).toBe(true);
  });

  it.each([
    ['done with actual minutes, zero counts as one', { status: 'done', actualMinutes: 0 }, 1],
    ['done with a completion time', { status: 'done', completedAt: at(8, 40) }, 40],
    ['done with a completion time before its start', { status: 'done', completedAt: at(7) }, 1],
    ['done without either lasts at least to now', { status: 'done' }, 120],
    ['not done lasts its estimate', { status: 'todo', estimatedMinutes: 45 }, 45],
    ['not done without an estimate lasts 30', { status: 'todo' }, 30],
  ])('end rule: %s', (_, fields, minutes) => {
    const b = only({ todayTasks: [task({ id: 't', scheduledStart: at(8), ...fields } as TaskRecord)] });
    expect(minutesOf(b)).toBe(minutes);
  });

  it('keeps no share of 0.02 or less, and no overtime within the estimate', () => {
    const b = only({
      todayTasks: [task({ id: 't', status: 'done', scheduledStart: at(8), actualMinutes: 20, estimatedMinutes: 30 })],
      pauseShares: new Map([['t', { fraction: 0.02, relativeStart: 0.98 }]]),
    });
    expect(b.pauseFraction).toBe(0);
    expect(b.overtimeFraction).toBe(0);
  });

  it('divides a task into its subtasks, an unset one taking an even share of the parent', () => {
    const subs = [
      task({ id: 's1', parentId: 'p', position: 0, estimatedMinutes: 10 }),
      task({ id: 's2', parentId: 'p', position: 1, tags: [subtaskColorTag('#F7CAC9')] }),
      task({ id: 's3', parentId: 'p', position: 2, estimatedMinutes: 20 }),
    ];
    const b = only({
      todayTasks: [task({ id: 'p', scheduledStart: at(8), estimatedMinutes: 60 })],
      subtasksByParent: new Map([['p', subs]]),
    });
    expect(b.segments?.map((s) => s.durationMinutes)).toEqual([10, 20, 20]);
    expect(b.segments?.map((s) => s.color)).toEqual([segmentFill(0), 'rgba(247,202,201,0.85)', segmentFill(2)]);
    expect(minutesOf(b)).toBe(50);
  });

  it('counts a done subtask by its actual minutes and the active one by the time spent, never below its estimate', () => {
    const subs = [
      task({ id: 's1', parentId: 'p', status: 'done', actualMinutes: 25, estimatedMinutes: 10 }),
      task({ id: 's2', parentId: 'p', estimatedMinutes: 10 }),
    ];
    // The session began at 09:20, the second subtask 25 min into it (09:45): 15 min so far.
    const running = (startOffset: number): FocusView => ({
      localTaskId: 'p',
      remoteTaskId: null,
      local: { startedAt: at(9, 20), targetSeconds: 3600, elapsedSeconds: 2400 },
      subtasks: { active: true, activeSubtaskId: 's2', subtaskStartSeconds: startOffset },
    });
    const build = (focus: FocusView) =>
      only({
        todayTasks: [task({ id: 'p', scheduledStart: at(9, 20), estimatedMinutes: 20 })],
        subtasksByParent: new Map([['p', subs]]),
        focus,
      }).segments?.map((s) => s.durationMinutes);
    expect(build(running(25 * 60))).toEqual([25, 15]);
    // 30 s into the subtask: rounded up to 1 minute, then its estimate of 10 wins.
    expect(build(running(40 * 60 - 30))).toEqual([25, 10]);
  });

  it('colours a task by its own colour tag, else its block type', () => {
    const blocks = buildBlocks(
      inputs({
        todayTasks: [
          task({ id: 'a', scheduledStart: at(8), tags: ['__block_type_meeting__'] }),
          task({ id: 'b', scheduledStart: at(9), tags: ['__block_type_meeting__', subtaskColorTag('#A5D2E8')] }),
        ],
      }),
    );
    expect(blocks.map((b) => [b.blockType, b.blockTypeName, b.blockColor])).toEqual([
      ['meeting', 'Meeting', '#FFDAB9'],
      ['meeting', 'Meeting', '#A5D2E8'],
    ]);
  });
});

describe('occurrence and event blocks', () => {
  const recurring: RecurringTask = {
    rule: {
      id: 'r',
      taskTemplateId: 'tpl',
      frequency: 'daily',
      interval: 1,
      startDate: '2026-03-01',
      createdAt: at(1),
      isActive: true,
      durationMinutes: 45,
    },
    template: task({ id: 'tpl', title: 'Stretch', tags: ['__recurring', '__block_type_break__'], category: 'exercise' }),
  };
  const occurrence = (id: string, time: string | null, fields: Partial<TaskOccurrence> = {}): TaskOccurrence => ({
    id,
    recurrenceId: 'r',
    scheduledDate: todayLocalDate(new Date(NOW)),
    scheduledTime: time,
    status: 'pending',
    ...fields,
  });

  it('shows pending timed occurrences of today that have not ended', () => {
    const blocks = buildBlocks(
      inputs({
        recurring: [recurring],
        occurrences: [
          occurrence('ahead', '11:00:00'),
          occurrence('running', '09:30'),
          occurrence('ended', '09:00'),
          occurrence('untimed', null),
          occurrence('done', '12:00', { status: 'completed' }),
          occurrence('tomorrow', '12:00', { scheduledDate: '2099-01-01' }),
          occurrence('orphan', '13:00', { recurrenceId: 'gone' }),
        ],
      }),
    );
    expect(blocks.map((b) => b.id)).toEqual(['occ-running', 'occ-ahead', 'occ-orphan']);
    const [running, , orphan] = blocks;
    expect(running).toMatchObject({
      taskId: null,
      occurrenceId: 'running',
      isOccurrence: true,
      title: 'Stretch',
      category: 'exercise',
      blockType: 'break',
      blockColor: '#F7CAC9',
    });
    expect(minutesOf(running)).toBe(45);
    expect(orphan).toMatchObject({ title: 'Recurring Task', blockType: 'focus' });
    expect(minutesOf(orphan)).toBe(30);
  });

  it('shows imported events in their source colour, else grey, and leaves out unreadable ones', () => {
    const event = (id: string, fields: Partial<ExternalEvent> = {}): ExternalEvent => ({
      id,
      sourceId: 'src',
      uid: id,
      title: id,
      startTime: at(11),
      endTime: at(12),
      allDay: false,
      ...fields,
    });
    const blocks = buildBlocks(
      inputs({
        sources: [{ id: 'src', name: 'Work', url: '', color: '#0D9488', enabled: true, sourceType: 'ical', createdAt: at(1) }],
        events: [
          event('known'),
          event('stray', { sourceId: 'other', startTime: at(7), allDay: true }),
          event('broken', { endTime: 'soon' }),
        ],
        todayTasks: [task({ id: 'bad', scheduledStart: 'not a time' }), task({ id: 'unplanned' })],
      }),
    );
    expect(blocks.map((b) => [b.id, b.blockType, b.blockTypeName, b.blockColor, b.allDay, b.isExternal])).toEqual([
      ['external-stray', 'calendar', 'Calendar', '#6B7280', true, true],
      ['external-known', 'calendar', 'Calendar', '#0D9488', false, true],
    ]);
  });
});

describe('live shift', () => {
  // The session on A has run 15 min past A's planned end (09:30); nothing is left of its target.
  const focusOnA: FocusView = {
    ...noFocus,
    localTaskId: 'a',
    local: { startedAt: at(9), targetSeconds: 1800, elapsedSeconds: 2700 },
  };
  const now = new Date(2026, 2, 5, 9, 45).getTime();
  const plan = (moved: string[] = []) => {
    const blocks = buildBlocks(
      inputs({
        now,
        todayTasks: [
          task({ id: 'early', scheduledStart: at(8), estimatedMinutes: 30 }),
          task({ id: 'a', scheduledStart: at(9), estimatedMinutes: 30 }),
          task({ id: 'b', scheduledStart: at(9, 30), estimatedMinutes: 20 }),
          task({ id: 'c', scheduledStart: at(10, 10), estimatedMinutes: 10 }),
          task({ id: 'd', scheduledStart: at(10, 40), estimatedMinutes: 10 }),
          task({ id: 'done', status: 'done', scheduledStart: at(10, 20), actualMinutes: 10 }),
        ],
        events: [
          { id: 'e', sourceId: 's', uid: 'e', title: 'Call', startTime: at(9, 55), endTime: at(10, 15), allDay: false },
        ],
      }),
    );
    const shifted = liveShift(blocks, focusOnA, new Set(moved), now);
    return Object.fromEntries(shifted.map((b) => [b.id, [b.start, b.end]]));
  };

  it('pushes the plan behind an overrunning session; events, done and earlier blocks stay', () => {
    const shown = plan();
    expect(shown.b).toEqual([at(9, 45), at(10, 5)]);
    expect(shown['external-e']).toEqual([at(9, 55), at(10, 15)]);
    // The event's end is the cursor now: C follows it, keeping its 10 minutes.
    expect(shown.c).toEqual([at(10, 15), at(10, 25)]);
    expect(shown.done).toEqual([at(10, 20), at(10, 30)]);
    expect(shown.d).toEqual([at(10, 40), at(10, 50)]);
    expect(shown.early).toEqual([at(8), at(8, 30)]);
    expect(shown.a).toEqual([at(9), at(9, 30)]);
  });

  it('leaves a hand-moved task where the user put it, its end moving the cursor', () => {
    const shown = plan(['b']);
    expect(shown.b).toEqual([at(9, 30), at(9, 50)]);
    expect(shown.c).toEqual([at(10, 15), at(10, 25)]);
  });

  it('counts a shift of a second or less as none, and publishes the blocks unchanged without a focused block', () => {
    const blocks = buildBlocks(
      inputs({
        now,
        todayTasks: [
          task({ id: 'a', scheduledStart: at(9), estimatedMinutes: 30 }),
          task({ id: 'b', scheduledStart: new Date(Date.parse(at(9, 45)) - 1000).toISOString(), estimatedMinutes: 10 }),
        ],
      }),
    );
    expect(liveShift(blocks, focusOnA, new Set(), now)).toEqual(blocks);
    expect(liveShift(blocks, { ...noFocus, remoteTaskId: 'nowhere' }, new Set(), now)).toEqual(blocks);
  });

  it('follows a session on another device to its planned end only', () => {
    const blocks = buildBlocks(
      inputs({
        now,
        todayTasks: [
          task({ id: 'a', scheduledStart: at(9, 30), estimatedMinutes: 30 }),
          task({ id: 'b', scheduledStart: at(9, 45), estimatedMinutes: 10 }),
        ],
      }),
    );
    const shown = liveShift(blocks, { ...noFocus, remoteTaskId: 'a' }, new Set(), now);
    expect(shown.find((b) => b.id === 'b')).toMatchObject({ start: at(10), end: at(10, 10) });
  });
});

describe('active subtask colour', () => {
  const subs = [
    task({ id: 's1', parentId: 'p', tags: [subtaskColorTag('#C39BC8')] }),
    task({ id: 's2', parentId: 'p' }),
  ];
  const groups = new Map([['p', subs]]);
  const run = (id: string | null, active = true) => ({ active, activeSubtaskId: id, subtaskStartSeconds: 0 });

  it.each([
    ['its own colour', run('s1'), 'rgba(195,155,200,0.85)'],
    ['the segment colour of its place', run('s2'), segmentFill(1)],
    ['none without a running sequence', run('s1', false), null],
    ['none for a subtask not among its parent', run('stray'), null],
  ])('%s', (_, mode, colour) => {
    const tasks = [...subs, task({ id: 'stray', parentId: 'p' })];
    expect(activeSubtaskColor(mode, tasks, groups)).toBe(colour);
  });
});
