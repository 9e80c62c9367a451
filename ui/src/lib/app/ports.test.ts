import { get, readable, writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import FocusTimerDialogs from '$lib/features/focus/FocusTimerDialogs.svelte';
import FakeBlock from '$lib/features/settings/testing/FakeBlock.svelte';
import { EVENT_ORDER, eventTable } from '$lib/frame/events';
import {
  absentPorts,
  handlersOf,
  plugIn,
  type EventHandler,
  type FeaturePort,
  type FrameHooks,
  type SidebarFacts,
  type StartupStep,
  type SyncReload,
} from '$lib/frame/ports';
import FakeHostedDialog from '$lib/frame/testing/FakeHostedDialog.svelte';
import FakeTaskDialog from '$lib/frame/testing/FakeTaskDialog.svelte';
import { testFrameState } from '$lib/frame/testing/frame-state';

describe('plugIn', () => {
  it("joins every feature's components, blocks and reloads; a later entry wins", () => {
    const base = absentPorts();
    const first: SyncReload = () => {};
    const second: SyncReload = () => {};
    const third: SyncReload = () => {};
    const tasks = readable([]);
    const laterTasks = readable([]);
    const begin: StartupStep = { phase: 'begin', run: () => {} };
    const loaded: StartupStep = { phase: 'loaded', run: () => {} };
    const hooks: FrameHooks = { taskCreated: () => {} };
    const facts: SidebarFacts = { streak: readable(3) };
    const a: FeaturePort = {
      taskList: tasks,
      components: { TaskDialog: FakeTaskDialog },
      syncReloads: [first],
      startupSteps: [loaded],
      settingsBlocks: [{ place: 'reminders', component: FakeBlock }],
    };
    const b: FeaturePort = {
      components: { CelebrationOverlay: FakeBlock },
      syncReloads: [second, third],
      startupSteps: [begin],
      hooks: [hooks],
      sidebar: [facts],
      settingsBlocks: [{ place: 'idle-timeout', component: FakeBlock }],
    };
    const later: FeaturePort = { taskList: laterTasks };

    const ports = plugIn(base, a, b, later);
    expect(ports.taskList).toBe(laterTasks);
    expect(ports.syncReloads).toEqual([first, second, third]);
    // The frame picks each phase's steps out of the list; the list keeps the plug-in order.
    expect(ports.startupSteps).toEqual([loaded, begin]);
    expect(ports.hooks).toEqual([hooks]);
    expect(ports.sidebar).toEqual([facts]);
    expect(ports.components).toEqual({
      ...base.components,
      TaskDialog: FakeTaskDialog,
      CelebrationOverlay: FakeBlock,
    });
    expect(ports.settingsBlocks).toEqual([
      { place: 'reminders', component: FakeBlock },
      { place: 'idle-timeout', component: FakeBlock },
    ]);
    expect(ports.focusSession).toBe(base.focusSession);
  });

  it('leaves the ports it started from as they were', () => {
    const base = absentPorts();
    const before = {
      ...base,
      components: { ...base.components },
    };
    plugIn(base, {
      components: { TaskDialog: FakeTaskDialog },
      syncReloads: [() => {}],
      hostedHandlers: [() => ({})],
      startupSteps: [{ phase: 'tasks', run: () => {} }],
      hooks: [{}],
      sidebar: [{}],
      settingsBlocks: [{ place: 'reminders', component: FakeBlock }],
    });
    expect(base).toEqual(before);
    expect(base.startupSteps).toEqual([]);
    expect(base.hooks).toEqual([]);
    expect(base.sidebar).toEqual([]);
    expect(base.syncReloads).toEqual([]);
    expect(base.hostedHandlers).toEqual([]);
    expect(base.settingsBlocks).toEqual([]);
  });

  it("hosts every feature's dialogs in the order they plug in, the base untouched", () => {
    const base = absentPorts();
    const ports = plugIn(
      base,
      { hostedDialogs: [FakeHostedDialog] },
      { taskList: readable([]) },
      { hostedDialogs: [FocusTimerDialogs, FakeHostedDialog], hostedDialogsOnTop: [FakeHostedDialog] },
      { hostedDialogsOnTop: [FocusTimerDialogs] },
    );
    expect(ports.hostedDialogs).toEqual([FakeHostedDialog, FocusTimerDialogs, FakeHostedDialog]);
    expect(ports.hostedDialogsOnTop).toEqual([FakeHostedDialog, FocusTimerDialogs]);
    expect(base.hostedDialogs).toEqual([]);
    expect(base.hostedDialogsOnTop).toEqual([]);
  });

  it("keeps every feature's hosted handler sets in the order they plug in", () => {
    const first = () => ({});
    const second = () => ({});
    const ports = plugIn(absentPorts(), { hostedHandlers: [first] }, {}, { hostedHandlers: [second] });
    expect(ports.hostedHandlers).toEqual([first, second]);
  });

  it('a later block takes the place of an earlier one for the same place, where that stood', () => {
    const Later = FakeHostedDialog as unknown as typeof FakeBlock;
    const ports = plugIn(
      absentPorts(),
      { settingsBlocks: [{ place: 'account', component: FakeBlock }] },
      { settingsBlocks: [{ place: 'mood', component: FakeBlock }] },
      { settingsBlocks: [{ place: 'account', component: Later }] },
    );
    expect(ports.settingsBlocks).toEqual([
      { place: 'mood', component: FakeBlock },
      { place: 'account', component: Later },
    ]);
  });

  it("merges every feature's handler sets: all context members, any open dialog", () => {
    const editOpen = writable(false);
    const scheduleOpen = writable(false);
    const move = () => {};
    const edit = () => {};
    const ports = plugIn(
      absentPorts(),
      { hostedHandlers: [() => ({ context: { handleBlockMove: move } })] },
      { hostedHandlers: [() => ({ context: { handleTaskEdit: edit }, dialogOpen: editOpen })] },
      { hostedHandlers: [() => ({ dialogOpen: scheduleOpen })] },
    );
    const set = handlersOf(ports, testFrameState());
    expect(set.context).toEqual({ handleBlockMove: move, handleTaskEdit: edit });
    expect(get(set.dialogOpen!)).toBe(false);
    scheduleOpen.set(true);
    expect(get(set.dialogOpen!)).toBe(true);
  });

  it.each(['destroy', 'capture'] as const)("runs every feature's handler sets' %s with the merged set", (member) => {
    const ran: string[] = [];
    const ports = plugIn(
      absentPorts(),
      { hostedHandlers: [() => ({ [member]: () => void ran.push('plan') })] },
      { hostedHandlers: [() => ({})] },
      { hostedHandlers: [() => ({ [member]: () => void ran.push('timeline') })] },
    );
    const set = handlersOf(ports, testFrameState());
    if (member === 'capture') set.capture?.(false);
    else set.destroy?.();
    expect(ran).toEqual(['plan', 'timeline']);
  });
});

describe('the merged handler sets', () => {
  it("await every set's load after the tasks, one after the other", async () => {
    const ran: string[] = [];
    let release: () => void = () => {};
    const ports = plugIn(
      absentPorts(),
      { hostedHandlers: [() => ({ loadAfterTasks: () => new Promise<void>((r) => (release = () => (ran.push('first'), r()))) })] },
      { hostedHandlers: [() => ({})] },
      { hostedHandlers: [() => ({ loadAfterTasks: async () => void ran.push('second') })] },
    );
    const loading = handlersOf(ports, testFrameState()).loadAfterTasks!();
    await Promise.resolve();
    expect(ran).toEqual([]);
    release();
    await loading;
    expect(ran).toEqual(['first', 'second']);
  });
});

describe('the event table', () => {
  const on = (event: string): EventHandler => ({ event, handle: () => {} });

  it("lists every event in the frame's order, each with its handlers in the order plugged in", () => {
    const firstPause = on('toggle-pause');
    const secondPause = on('toggle-pause');
    const tasks = on('tasks-changed');
    const extra = on('brand-new');
    const ports = plugIn(absentPorts(), { eventHandlers: [extra, firstPause] }, { eventHandlers: [tasks, secondPause] });
    const table = eventTable(ports.eventHandlers);
    // Unhandled events are listened to all the same; one the frame does not list comes last.
    expect([...table.keys()]).toEqual([...EVENT_ORDER, 'brand-new']);
    expect(table.get('toggle-pause')).toEqual([firstPause, secondPause]);
    expect(table.get('tasks-changed')).toEqual([tasks]);
    expect(table.get('brand-new')).toEqual([extra]);
    expect(table.get('show-thought-trap')).toEqual([]);
  });
});
