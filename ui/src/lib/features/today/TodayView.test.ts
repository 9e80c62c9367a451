// The today page over the real task and occurrence stores, answered by a back end that keeps
// its tasks; the timer is a plain store the tests set.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get, readable, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from '$lib/features/settings/store';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import type { AppContext } from '$lib/context/app-context';
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import { createOccurrenceStore } from '$lib/features/recurring/store';
import { createRemoteSessionStore, type RemoteSessionStore } from '$lib/features/focus/remote-session';
import { createTaskStore, type TaskStore } from '$lib/features/tasks/store';
import { createTimerStore, emptyTimerState, type TimerStore, type TimerStoreState } from '$lib/features/focus/store';
import { tickPatch } from '$lib/features/tasks/pages';
import { fakeContext } from '$lib/features/tasks/testing/context';
import { taskBackend } from '$lib/features/tasks/testing/task-backend';
import type { TodayStores } from '$lib/features/today/stores';
import TodayView from './TodayView.svelte';

// Monday 15 December 2025, 10:00 local time.
const NOW = new Date(2025, 11, 15, 10, 0);
const at = (day: number, hour: number, minute = 0) => new Date(2025, 11, day, hour, minute).toISOString();

let bridge: FakeBridge;
let store: TaskStore;
let toasts: NotificationStore;
let timer: ReturnType<typeof writable<TimerStoreState>>;
let activeTaskId: ReturnType<typeof writable<string | null>>;
let tracked: unknown[][];
let focus: TimerStore;
let remote: RemoteSessionStore;

async function show(
  tasks: TaskRecord[],
  handlers: Record<string, (args: Record<string, unknown>) => unknown> = {},
  fields: Partial<AppContext> = {},
) {
  const backend = taskBackend(tasks, () => new Date());
  bridge = installFakeBridge({
    handlers: {
      get_settings: () => ({ ...DEFAULT_SETTINGS, use24HourTime: true }),
      get_current_session: () => null,
      get_remote_active_session: () => null,
      validate_session_freshness: () => null,
      ...backend.handlers,
      ...handlers,
    },
  });
  await settingsStore.load();
  store = createTaskStore({ broadcast: () => Promise.resolve(), clock: () => new Date() });
  await store.load();
  toasts = createNotifications();
  timer = writable(emptyTimerState());
  activeTaskId = writable(null);
  tracked = [];
  remote = createRemoteSessionStore();
  focus = createTimerStore({ remoteSession: remote, sync: () => Promise.resolve(null) });
  await focus.loadCurrentSession();
  const stores: TodayStores = {
    tasks: store,
    timer: { subscribe: timer.subscribe, activeTaskId },
    focus,
    occurrences: createOccurrenceStore(),
    stats: writable({ currentStreakDays: 3 }),
    trackTaskComplete: (...args) => void tracked.push(args),
    notify: (action) => void toasts.error(action),
  };
  const context = fakeContext(fields);
  render(TodayView, { props: { context, stores } });
  await flush();
  return context;
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const bucket = (name: string) => screen.getByRole('region', { name });
// A row opens through the button on its title; the row around it holds the tick and the edit.
const opener = (title: string) => screen.getByRole('button', { name: new RegExp(`^${title}[,.]`) });
const row = (title: string) => opener(title).closest('.row') as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the day plan', () => {
  it('puts each start in its bucket, a 02:00 start tomorrow still in today', async () => {
    await show([
      task({ id: 'a', title: 'Noon', status: 'scheduled', scheduledStart: at(15, 12) }),
      task({ id: 'b', title: 'Late afternoon', status: 'scheduled', scheduledStart: at(15, 16, 59) }),
      task({ id: 'c', title: 'Five', status: 'scheduled', scheduledStart: at(15, 17) }),
      task({ id: 'd', title: 'Small hours', status: 'scheduled', scheduledStart: at(16, 2) }),
    ]);
    const afternoon = within(bucket('Afternoon'));
    expect(afternoon.getByText('· 12 to 5')).toBeTruthy();
    expect(afternoon.getByText('Noon')).toBeTruthy();
    expect(afternoon.getByText('Late afternoon')).toBeTruthy();
    expect(afternoon.getByText('2 scheduled')).toBeTruthy();
    expect(within(bucket('Evening')).getByText('Five')).toBeTruthy();
    expect(within(bucket('Evening')).getByText('· after 5')).toBeTruthy();
    expect(within(bucket('Morning')).getByText('Small hours')).toBeTruthy();
    expect(screen.queryByText('Nothing on today yet')).toBeNull();
  });

  it('lists equal starts by id and shows no category icon for a task without one', async () => {
    const nine = at(15, 9);
    await show([
      task({ id: 'b', title: 'Second', status: 'scheduled', scheduledStart: nine }),
      task({ id: 'a', title: 'First', status: 'scheduled', scheduledStart: nine, category: 'work' }),
    ]);
    const rows = within(bucket('Morning'))
      .getAllByRole('button', { name: /Activate to start/ })
      .map((b) => b.closest('.row') as HTMLElement);
    expect(rows.map((r) => r.getAttribute('data-task-id'))).toEqual(['a', 'b']);
    expect(rows[0].querySelector('.tile img')).not.toBeNull();
    expect(rows[1].querySelector('.tile img')).toBeNull();
  });

  it.each<[string, Partial<TaskRecord>, string, string]>([
    ['ten minutes', { estimatedMinutes: 10 }, '30 MIN', 'TINY'],
    ['ninety minutes', { estimatedMinutes: 90 }, '1 HR 30 MIN', '1 HR 30 MIN'],
    ['no estimate', {}, '30 MIN', '30 MIN'],
    ['two hours', { estimatedMinutes: 120 }, '2 HR', '2 HR'],
    ['done at 09:41', { status: 'done', completedAt: at(15, 9, 41), estimatedMinutes: 45 }, '45 MIN', 'DONE 09:41'],
  ])('writes %s under the time and as the status', async (_, fields, under, status) => {
    await show([task({ id: 'a', title: 'Row', status: 'scheduled', scheduledStart: at(15, 9), ...fields })]);
    const r = within(row('Row'));
    expect(r.getByText('09:00')).toBeTruthy();
    const texts = r.getAllByText(/MIN|HR|TINY|DONE/).map((e) => e.textContent);
    if (under === status) expect(texts).toEqual([under, status]);
    else expect(texts).toContain(status);
    if (fields.estimatedMinutes === 10) expect(texts).toContain('10 MIN');
  });

  it('counts down the running task and opens its editor instead of starting it', async () => {
    const context = await show([
      task({ id: 'a', title: 'Running', status: 'in_progress', scheduledStart: at(15, 9, 30) }),
      task({ id: 'b', title: 'Waiting', status: 'scheduled', scheduledStart: at(15, 11) }),
    ]);
    activeTaskId.set('a');
    timer.set({ ...emptyTimerState(), targetDurationSeconds: 90 * 60, elapsedSeconds: 5 });
    await flush();
    expect(within(row('Running')).getByText('1:29:55 LEFT')).toBeTruthy();
    expect(within(row('Running')).getByText('NOW')).toBeTruthy();
    await fireEvent.click(opener('Running'));
    expect(context.handleTaskEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    await fireEvent.click(opener('Waiting'));
    expect(context.handleBlockClick).toHaveBeenCalledWith({ taskId: 'b' });
  });

  // A task without an estimate under sessions of other lengths, started late, here or elsewhere.
  it.each<[string, Partial<TimerStoreState>, string, string]>([
    ['a 1-minute session', { targetDurationSeconds: 60, elapsedSeconds: 20 }, '1 MIN', '00:40 LEFT'],
    ['a 15-minute session', { targetDurationSeconds: 900, elapsedSeconds: 0 }, '15 MIN', '15:00 LEFT'],
    ['a session at its target', { targetDurationSeconds: 900, elapsedSeconds: 900 }, '15 MIN', '+00:00 OVER'],
    ['a session past its target', { targetDurationSeconds: 60, elapsedSeconds: 98 }, '1 MIN', '+00:38 OVER'],
    ['a session an hour past its target', { targetDurationSeconds: 60, elapsedSeconds: 3665 }, '1 MIN', '+1:00:05 OVER'],
  ])('the running row draws %s from the session', async (_name, clock, estimate, status) => {
    await show([task({ id: 'a', title: 'Running', status: 'in_progress', scheduledStart: at(15, 9, 30) })]);
    activeTaskId.set('a');
    const session = { id: 's', taskId: 'a', startedAt: at(15, 9, 47) } as FocusSessionRecord;
    timer.set({ ...emptyTimerState(), session, ...clock });
    await flush();
    const r = within(row('Running'));
    expect(r.getByText('09:47')).toBeTruthy();
    expect(r.getByText(estimate)).toBeTruthy();
    expect(r.getByText(status)).toBeTruthy();
    timer.set({ ...emptyTimerState(), isRemote: true, remoteTaskId: 'a', remoteStartedAt: at(15, 9, 52), ...clock });
    await flush();
    expect(r.getByText('09:52')).toBeTruthy();
    expect(r.getByText(status)).toBeTruthy();
  });

  it('writes the start and the done time in the 12-hour form when the setting is off', async () => {
    await show(
      [task({ id: 'a', title: 'Row', status: 'done', scheduledStart: at(15, 15, 30), completedAt: at(15, 15, 32) })],
      { get_settings: () => ({ ...DEFAULT_SETTINGS, use24HourTime: false }) },
    );
    const r = within(row('Row'));
    expect(r.getByText('3:30 PM')).toBeTruthy();
    expect(r.getByText('DONE 3:32 PM')).toBeTruthy();
  });

  it('ticks a row done with its minutes and reports the completion', async () => {
    await show([task({ id: 'a', title: 'Row', status: 'scheduled', scheduledStart: at(15, 9), estimatedMinutes: 20, category: 'work' })]);
    await fireEvent.click(within(row('Row')).getByRole('checkbox', { name: 'Mark done' }));
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'update_task')?.args).toEqual({
      id: 'a',
      request: { status: 'done', actualMinutes: 20 },
    });
    expect(tracked).toEqual([[3, 'a', 'work']]);
    expect(within(row('Row')).getByRole('checkbox', { name: 'Mark not done' })).toBeTruthy();
    expect(screen.getByText('Look at you go.')).toBeTruthy();
  });

  it.each<[string, Partial<TaskRecord>, Record<string, unknown>]>([
    ['a done task without start goes back to the inbox', { status: 'done' }, { status: 'inbox' }],
    ['a done task with a start goes back to scheduled', { status: 'done', scheduledStart: at(15, 9) }, { status: 'scheduled' }],
    ['actual minutes win over the estimate', { status: 'scheduled', actualMinutes: 5, estimatedMinutes: 20 }, { status: 'done', actualMinutes: 5 }],
    ['without either it counts 30', { status: 'scheduled' }, { status: 'done', actualMinutes: 30 }],
  ])('%s', (_, fields, patch) => {
    expect(tickPatch(task({ id: 'a', ...fields }))).toEqual(patch);
  });
});

describe('quick add', () => {
  const field = () => screen.getByPlaceholderText('Add a task...') as HTMLInputElement;

  it('suggests the category from the text, creates, clears and keeps the focus', async () => {
    await show([]);
    expect(screen.getByText('Nothing on today yet')).toBeTruthy();
    await fireEvent.input(field(), { target: { value: 'Call Mom' } });
    expect(screen.getByText('Social')).toBeTruthy();
    await fireEvent.keyDown(field(), { key: 'Enter' });
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'create_task')?.args).toEqual({
      request: { title: 'Call Mom', category: 'social' },
    });
    expect(field().value).toBe('');
    expect(document.activeElement).toBe(field());
    expect(within(screen.getByRole('region', { name: 'Inbox' })).getByText('Call Mom')).toBeTruthy();
  });

  it('a picked category stays while the text changes; Escape clears both', async () => {
    await show([]);
    await fireEvent.click(screen.getByTitle('Pick a category'));
    await fireEvent.click(screen.getByRole('radio', { name: /Work/ }));
    await fireEvent.input(field(), { target: { value: 'Call Mom' } });
    expect(document.querySelector('.chosen')?.textContent).toBe('Work');
    await fireEvent.keyDown(field(), { key: 'Escape' });
    expect(document.querySelector('.chosen')).toBeNull();
    expect(field().value).toBe('');
    expect(screen.queryByText('Pick a category', { selector: 'p' })).toBeNull();
  });

  it('a failed create says so and keeps the text and the category', async () => {
    await show([], { create_task: () => Promise.reject('disk full') });
    await fireEvent.input(field(), { target: { value: 'Call Mom' } });
    await fireEvent.keyDown(field(), { key: 'Enter' });
    await flush();
    expect(get(toasts.list).map((t) => t.message)).toEqual(["Couldn't create task. Try again?"]);
    expect(field().value).toBe('Call Mom');
    expect(screen.getByText('Social')).toBeTruthy();
    expect(document.activeElement).toBe(field());
  });
});

describe('the rest of the page', () => {
  it('offers the cascade and the capture', async () => {
    const offer = writable<{ delayMs: number } | null>({ delayMs: 600_000 });
    const backend = taskBackend([]);
    bridge = installFakeBridge({ handlers: { get_settings: () => DEFAULT_SETTINGS, ...backend.handlers } });
    const context = fakeContext({ cascadeOffer: offer });
    render(TodayView, { props: { context } });
    await fireEvent.click(screen.getByRole('button', { name: 'Shift my day' }));
    expect(context.acceptCascadeOffer).toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: /Quick capture/ }));
    expect(context.triggerCapture).toHaveBeenCalled();
    offer.set(null);
    await flush();
    expect(screen.queryByText(/Started late/)).toBeNull();
  });
});

describe('the focus views', () => {
  const running = (extra: Partial<FocusSessionRecord> = {}): FocusSessionRecord => ({
    id: 'session-1',
    taskId: 'a',
    startedAt: new Date(NOW.getTime() - 10 * 60_000).toISOString(),
    pausedDurationSeconds: 0,
    targetDurationMinutes: 25,
    elapsedOffsetSeconds: 0,
    isPaused: false,
    ...extra,
  });
  const writing = task({ id: 'a', title: 'Write the report', category: 'creative', status: 'in_progress' });
  const card = () => screen.queryByTestId('current-session-card');
  const panel = (view: string) => document.querySelector(`[data-view="focus-${view}"]`);
  const press = (name: string) => fireEvent.click(screen.getAllByRole('button', { name })[0]!);

  it('without a session asks for a task and shows no card', async () => {
    await show([writing], {}, { selectedTask: readable(writing) });
    expect(screen.getByText('Select a task to start focusing')).toBeTruthy();
    expect(card()).toBeNull();
  });

  it('a selected task with a session gets the sticky card first and the panel, wired to the layout', async () => {
    const context = await show([writing], { get_current_session: () => running() }, {
      selectedTask: readable(writing),
      selectedTaskBlockColor: readable('#B8A9C9'),
    });
    const page = document.querySelector('.today')!;
    expect(page.firstElementChild).toBe(card());
    expect(within(card()!).getByText('Creating')).toBeTruthy();
    expect(within(panel('compact') as HTMLElement).getByText('Write the report')).toBeTruthy();
    expect(within(panel('compact') as HTMLElement).getByText('Making things')).toBeTruthy();
    await fireEvent.click(within(card()!).getByRole('button', { name: 'Pause' }));
    expect(context.handleFocusPauseResume).toHaveBeenCalledTimes(1);
    await fireEvent.click(within(card()!).getByRole('button', { name: 'Complete session' }));
    await flush();
    expect(context.handleBeforeComplete).toHaveBeenCalledTimes(1);
    expect(context.handleFocusComplete).toHaveBeenCalledTimes(1);
  });

  it('a session with no selected task shows the panel under the default title and no card', async () => {
    await show([writing], { get_current_session: () => running() });
    expect(card()).toBeNull();
    expect(within(panel('compact') as HTMLElement).getByText('Focus Session')).toBeTruthy();
  });

  it('in subtask mode the panel shows the subtask, its place in the queue and its colour', async () => {
    const steps = [task({ id: 's1', title: 'Outline' }), task({ id: 's2', title: 'Draft' }), task({ id: 's3', title: 'Edit' })];
    await show([writing], { get_current_session: () => running() }, {
      selectedTask: readable(writing),
      subtaskSessionMode: readable(true),
      subtaskQueue: readable(steps),
      currentSubtaskIndex: readable(1),
      activeSubtaskTitle: readable('Draft'),
      activeSubtaskColorFromTag: readable('#F7CAC9'),
    });
    const compact = panel('compact') as HTMLElement;
    expect(within(compact).getByText('· 2 of 3')).toBeTruthy();
    expect(within(compact).getByText('Draft').closest('p')?.getAttribute('style')).toContain('rgb(247, 202, 201)');
  });

  it('a session on another device gets the remote view, whose buttons go to the remote handlers', async () => {
    const context = await show([writing], {
      get_remote_active_session: () => ({
        deviceName: 'Laptop',
        taskId: 'a',
        startedAt: new Date(NOW.getTime() - 600_000).toISOString(),
        targetDurationMinutes: 25,
        isPaused: false,
        pauseIntervals: [],
      }),
    });
    await remote.load();
    await focus.loadCurrentSession();
    await flush();
    expect(within(panel('remote') as HTMLElement).getByRole('status').textContent).toMatch(/Running on\s+Laptop/);
    await press('Pause');
    await press('Done');
    expect(context.handleRemotePauseResume).toHaveBeenCalledTimes(1);
    expect(context.handleRemoteEnd).toHaveBeenCalledTimes(1);
    expect(card()).toBeNull();
  });

  it('the recovery banner sits above the panel and hands a save to the layout', async () => {
    const paused = running({ isPaused: true, pausedAt: NOW.toISOString(), autoPauseReason: 'idle' });
    const context = await show([writing], {
      get_current_session: () => paused,
      heartbeat_session: () => null,
      save_pause_intervals: () => null,
      end_session_with_duration: () => ({ ...paused, endedAt: NOW.toISOString() }),
    });
    const banner = screen.getByTestId('session-recovery-banner');
    expect(banner.compareDocumentPosition(panel('compact')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await fireEvent.click(within(banner).getByRole('button', { name: /^Save \d+m of focus$/ }));
    await flush();
    expect(context.handleRecoverySessionEnd).toHaveBeenCalledTimes(1);
    const event = vi.mocked(context.handleRecoverySessionEnd).mock.calls[0]![0];
    expect(event.detail.durationMinutes).toBeGreaterThan(0);
  });
});

// jsdom lays nothing out: a small model of the page the lists read. The plan starts PLAN_TOP px
// down the page; each bucket is its heading, then its list; a row is as tall as drawn at the
// usual text size, the first of a list without the gap above it.
describe('the day plan draws the rows in view, in the whole list order', () => {
  const PLAN_TOP = 420;
  const HEADING = 30;
  const BUCKET_GAP = 14;
  const ROW = 58;
  const FIRST_ROW = 52;
  const BUCKETS = ['Morning', 'Afternoon', 'Evening', 'Anytime'];
  const HOURS = [8, 13, 19];
  let scrollY = 0;

  // The row order of a bucket, worked out here from the starts: earliest first, equal by id.
  function generate(n: number): { tasks: TaskRecord[]; order: Map<string, string[]> } {
    const tasks: TaskRecord[] = [];
    const keyed: { bucket: string; ms: number; id: string }[] = [];
    for (let i = 0; i < n; i++) {
      const id = `t${String(i).padStart(4, '0')}`;
      const b = i % 4;
      // Most are overdue: planned on earlier days and never done.
      const daysBack = Math.floor(i / 4) % 400;
      const start = b < 3 ? new Date(2025, 11, 15 - daysBack, HOURS[b]!, (i * 7) % 60) : null;
      tasks.push(task({ id, title: `Task ${id}`, status: 'scheduled', ...(start ? { scheduledStart: start.toISOString() } : {}) }));
      keyed.push({ bucket: BUCKETS[b]!, ms: start?.getTime() ?? 0, id });
    }
    keyed.sort((x, y) => x.ms - y.ms || (x.id < y.id ? -1 : 1));
    const order = new Map(BUCKETS.map((name) => [name, keyed.filter((k) => k.bucket === name).map((k) => k.id)]));
    return { tasks, order };
  }

  const lists = () => [...document.querySelectorAll<HTMLElement>('.plan .windowed-list')];
  const heightOf = (el: HTMLElement) => parseFloat(el.style.height || '0');

  /** Where a bucket's list starts on the page, from the heights the lists hold now. */
  function listTop(list: HTMLElement): number {
    let y = PLAN_TOP;
    for (const other of lists()) {
      y += HEADING;
      if (other === list) return y;
      y += heightOf(other) + BUCKET_GAP;
    }
    return y;
  }

  beforeEach(() => {
    scrollY = 0;
    vi.spyOn(window, 'scrollBy').mockImplementation(((_x: number, y: number) => {
      scrollY = Math.max(0, scrollY + y);
    }) as typeof window.scrollBy);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      let top = 0;
      let height = 0;
      if (this.classList.contains('windowed-list')) top = listTop(this) - scrollY;
      if (this.classList.contains('windowed-row')) height = this.querySelector('.slot.first') ? FIRST_ROW : ROW;
      return { top, height, bottom: top + height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
  });

  async function scrollTo(y: number): Promise<void> {
    scrollY = y;
    window.dispatchEvent(new Event('scroll'));
    await flush();
    await flush();
  }

  const pageHeight = () => {
    const all = lists();
    return all.length === 0 ? PLAN_TOP : listTop(all[all.length - 1]!) + heightOf(all[all.length - 1]!);
  };

  const drawn = (name: string) =>
    [...bucket(name).querySelectorAll<HTMLElement>('.windowed-row')].map((r) => ({
      index: Number(r.dataset.index),
      id: r.querySelector('.row')!.getAttribute('data-task-id')!,
    }));

  const SCREEN = 14; // rows of a 768 px window
  const positions = [0, 0.3, 0.62, 1];

  it.each([0, 1, SCREEN, 1000].flatMap((n) => positions.map((p) => [n, p] as const)))(
    '%i tasks, scrolled %f of the way down',
    async (n, fraction) => {
      const { tasks, order } = generate(n);
      await show(tasks);
      // Drawn rows are measured; a second pass settles the lists under them.
      await scrollTo(0);
      await scrollTo(fraction * Math.max(0, pageHeight() - window.innerHeight));
      if (n === 0) {
        expect(screen.getByText('Nothing on today yet')).toBeTruthy();
        expect(lists()).toEqual([]);
        return;
      }
      const viewTop = scrollY;
      const viewBottom = scrollY + window.innerHeight;
      let drawnRows = 0;
      for (const name of BUCKETS) {
        const whole = order.get(name)!;
        if (whole.length === 0) {
          expect(screen.queryByRole('region', { name })).toBeNull();
          continue;
        }
        // The heading counts the whole bucket, drawn or not.
        expect(within(bucket(name)).getByText(`${whole.length} scheduled`)).toBeTruthy();
        const list = bucket(name).querySelector<HTMLElement>('.windowed-list')!;
        // Its full height, as if every row were drawn.
        expect(heightOf(list)).toBe(FIRST_ROW + ROW * (whole.length - 1));
        const rows = drawn(name);
        drawnRows += rows.length;
        // An unbroken run of the bucket's rows, each the row at its place in the whole order.
        expect(rows.length).toBeGreaterThan(0);
        expect(rows.map((r) => r.index)).toEqual(rows.map((_, k) => rows[0]!.index + k));
        expect(rows.map((r) => r.id)).toEqual(whole.slice(rows[0]!.index, rows[0]!.index + rows.length));
        // Every row that meets the view is among them.
        const top = listTop(list);
        const rowTop = (i: number) => top + (i === 0 ? 0 : FIRST_ROW + ROW * (i - 1));
        const inView = whole.map((_, i) => i).filter((i) => rowTop(i) < viewBottom && rowTop(i) + (i ? ROW : FIRST_ROW) > viewTop);
        for (const i of inView) expect(rows.map((r) => r.index)).toContain(i);
      }
      // However long the day, about a screen and its margins are drawn.
      expect(drawnRows).toBeLessThanOrEqual(Math.ceil((window.innerHeight + 2 * 600) / ROW) + 2 * BUCKETS.length);
      if (n <= SCREEN) expect(drawnRows).toBe(n);
    },
  );

  it('Tab from the last drawn row goes on to the next row, Shift+Tab comes back', async () => {
    const { tasks, order } = generate(1000);
    await show(tasks);
    await scrollTo(0);
    const morning = order.get('Morning')!;
    const rows = drawn('Morning');
    const last = rows[rows.length - 1]!;
    expect(last.index).toBeLessThan(morning.length - 1);
    const edit = screen.getByRole('button', { name: `Edit Task ${last.id}` });
    edit.focus();
    expect(await fireEvent.keyDown(edit, { key: 'Tab' })).toBe(false);
    await flush();
    await flush();
    const next = morning[last.index + 1]!;
    expect(document.activeElement?.closest('.row')?.getAttribute('data-task-id')).toBe(next);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Mark done');
    // Inside a row Tab is the browser's own.
    const check = document.activeElement as HTMLElement;
    expect(await fireEvent.keyDown(check, { key: 'Tab' })).toBe(true);

    // Down the page, the first drawn row's tick box goes back to the row above it.
    const eveningList = bucket('Evening').querySelector<HTMLElement>('.windowed-list')!;
    await scrollTo(listTop(eveningList) + heightOf(eveningList) / 2);
    const evening = drawn('Evening');
    const first = evening[0]!;
    expect(first.index).toBeGreaterThan(0);
    const tick = bucket('Evening').querySelector<HTMLElement>(`.row[data-task-id="${first.id}"] .check`)!;
    tick.focus();
    expect(await fireEvent.keyDown(tick, { key: 'Tab', shiftKey: true })).toBe(false);
    await flush();
    await flush();
    const before = order.get('Evening')![first.index - 1]!;
    expect(document.activeElement?.getAttribute('aria-label')).toBe(`Edit Task ${before}`);
  });
});
