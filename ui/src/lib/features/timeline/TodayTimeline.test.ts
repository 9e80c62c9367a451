import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDayNight, type DayNightStore } from '$lib/frame/theme/day-night';
import { createBlockTypeStore } from '$lib/features/tasks/block-types';
import type { DisplayBlock } from './blocks';
import TodayTimeline from './TodayTimeline.svelte';

// The track is 1200 px wide: 100 px an hour.
const TRACK_WIDTH = 1200;
const local = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute);

function block(id: string, start: Date, end: Date, fields: Partial<DisplayBlock> = {}): DisplayBlock {
  return {
    id,
    taskId: id,
    blockType: 'focus',
    blockTypeName: 'Focus',
    blockColor: '#98D8C8',
    start: start.toISOString(),
    end: end.toISOString(),
    completed: false,
    title: id.toUpperCase(),
    category: null,
    isExternal: false,
    isOccurrence: false,
    pauseFraction: 0,
    overtimeFraction: 0,
    segments: null,
    ...fields,
  };
}

let viewMode: DayNightStore;

function show(blocks: DisplayBlock[], props: Record<string, unknown> = {}) {
  viewMode = createDayNight();
  const spies = { onBlockClick: vi.fn(), onBlockMove: vi.fn(), onAddBlock: vi.fn() };
  const view = render(TodayTimeline, {
    blocks,
    ...spies,
    stores: {
      viewMode,
      settings: writable({ use24HourTime: true }),
      blockTypes: createBlockTypeStore({ storage: null }),
    },
    ...props,
  });
  const track = view.container.querySelector('.track') as HTMLElement;
  track.getBoundingClientRect = () => ({ left: 0, top: 0, width: TRACK_WIDTH, height: 64 }) as DOMRect;
  return { ...view, ...spies, track };
}

// The window has no PointerEvent; the handlers read only what a mouse event carries.
const pointer = (target: EventTarget, type: string, clientX: number, button = 0) =>
  target.dispatchEvent(new MouseEvent(type, { clientX, button, bubbles: true, cancelable: true }));

function dragFrom(target: Element, from: number, to: number): void {
  pointer(target, 'pointerdown', from);
  pointer(window, 'pointermove', from + Math.sign(to - from) * 2);
  pointer(window, 'pointermove', to);
  pointer(window, 'pointerup', to);
}

const bar = (container: HTMLElement, id: string) =>
  container.querySelector(`[data-block-id="${id}"]`) as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ now: local(5, 10) });
});

afterEach(() => {
  viewMode?.destroy();
  vi.useRealTimers();
});

describe('the day view at 10:00', () => {
  it('draws hours, now, the all-day row, the blocks and a legend in the block types order', async () => {
    const { container } = show([
      block('a', local(5, 8), local(5, 9), { blockType: 'break', blockTypeName: 'Break', blockColor: '#F7CAC9' }),
      block('b', local(5, 9), local(5, 9, 50), {
        completed: true,
        pauseFraction: 0.2,
        overtimeFraction: 0.2,
        title: 'Write',
      }),
      block('c', local(5, 13), local(5, 14), { blockType: 'meeting', blockTypeName: 'Meeting', blockColor: '#0D9488' }),
      block('occ-1', local(5, 15), local(5, 15, 30), { taskId: null, isOccurrence: true, occurrenceId: '1' }),
      block('external-e', local(5, 16), local(5, 17), {
        taskId: null,
        isExternal: true,
        blockType: 'calendar',
        blockTypeName: 'Calendar',
        blockColor: '#6B7280',
        title: 'Dentist',
      }),
      block('external-h', new Date('2026-03-05T00:00:00Z'), new Date('2026-03-06T00:00:00Z'), {
        taskId: null,
        isExternal: true,
        allDay: true,
        blockType: 'calendar',
        title: 'Holiday',
      }),
      block('tomorrow', local(6, 9), local(6, 10)),
    ]);

    const hours = [...container.querySelectorAll('.hours .hour')].map((h) => h.textContent);
    expect(hours).toEqual(
      ['6:00', '7:00', '8:00', '9:00', '10:00', '11:00', '12:00', '13:00', '14:00', '15:00', '16:00', '17:00', '18:00'],
    );
    expect(container.querySelector('.hour.current')?.textContent).toBe('10:00');
    const now = container.querySelector('.now') as HTMLElement;
    expect(now.style.left).toBe(`${(4 / 12) * 100}%`);
    expect(now.textContent).toBe('10:00');

    expect(screen.getByText('All day')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Holiday' })).toBeTruthy();
    expect(bar(container, 'external-h')).toBeNull();
    expect(bar(container, 'tomorrow')).toBeNull();

    const legend = screen.getByRole('list', { name: 'Block types' });
    expect([...legend.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Focus', 'Meeting', 'Break']);

    expect(bar(container, 'a').getAttribute('style')).toContain('--ink: #2D4A44');
    expect(bar(container, 'c').getAttribute('style')).toContain('--ink: #FFFFFF');
    expect(bar(container, 'c').style.left).toBe(`${(7 / 12) * 100}%`);
    expect(bar(container, 'b').getAttribute('aria-label')).toBe('Write (09:00 - 09:50) · 20% paused · 20% overtime');
    expect(bar(container, 'external-e').getAttribute('aria-label')).toBe('Dentist (16:00 - 17:00)');
  });

  it('stretches the active block by its pauses and to now, pushing the blocks it overruns', () => {
    const { container } = show(
      [block('a', local(5, 9), local(5, 9, 30)), block('b', local(5, 9, 30), local(5, 10)), block('c', local(5, 11), local(5, 12))],
      {
        activeTaskId: 'a',
        pauseIntervals: [{ start: local(5, 9, 10).toISOString(), end: local(5, 9, 20).toISOString() }],
      },
    );
    // 09:00 to now (10:00), with an overrun zone after 09:40 (planned end plus the 10 min pause).
    expect(bar(container, 'a').getAttribute('aria-label')).toBe('A (09:00 - 10:00)');
    expect(bar(container, 'a').querySelectorAll('.zone.paused')).toHaveLength(1);
    expect(bar(container, 'a').querySelector('.zone.overrun')).not.toBeNull();
    expect(bar(container, 'b').getAttribute('aria-label')).toBe('B (10:00 - 10:30)');
    expect(bar(container, 'c').getAttribute('aria-label')).toBe('C (11:00 - 12:00)');
  });
});

describe('the all-day row', () => {
  // As the back end stores them: 00:00 UTC of their dates, whatever the zone of this run.
  const onDate = (date: string): DisplayBlock => {
    const start = new Date(`${date}T00:00:00Z`);
    return block(`external-${date}`, start, new Date(start.getTime() + 86_400_000), {
      taskId: null,
      isExternal: true,
      allDay: true,
      blockType: 'calendar',
      title: date,
    });
  };
  const chips = (container: HTMLElement) =>
    [...container.querySelectorAll('.all-day-chip')].map((chip) => chip.textContent);

  // Just after midnight, mid-morning and late evening of 5 March, local time: in every zone
  // only the event dated 5 March is today's, though in zones west of UTC the evening is
  // already 6 March in UTC, and east of it the early morning is still 4 March.
  it.each([
    [0, 5],
    [10, 0],
    [23, 55],
  ])('at %i:%i local time shows the event of the local date only', (hour, minute) => {
    vi.setSystemTime(local(5, hour, minute));
    const { container } = show([onDate('2026-03-04'), onDate('2026-03-05'), onDate('2026-03-06')]);
    expect(chips(container)).toEqual(['2026-03-05']);
    expect(bar(container, 'external-2026-03-05')).toBeNull();
  });
});

describe('gestures', () => {
  it('drops a block over another into the nearest gap, or at the wanted time when none is free', () => {
    const near = show([
      block('a', local(5, 9), local(5, 10)),
      block('b', local(5, 11), local(5, 12)),
      block('c', local(5, 13), local(5, 13, 30)),
    ]);
    // Grabbed 10 px into its bar, dropped with its left edge at 11:15, over B.
    dragFrom(bar(near.container, 'c'), 710, 535);
    expect(near.onBlockMove).toHaveBeenCalledWith('c', local(5, 12), local(5, 12, 30));
    expect(near.onBlockClick).not.toHaveBeenCalled();
    near.unmount();

    const full = show([
      block('x', local(5, 6), local(5, 11)),
      block('y', local(5, 11, 30), local(5, 18)),
      block('c', local(5, 11), local(5, 12)),
    ]);
    dragFrom(bar(full.container, 'c'), 510, 210);
    expect(full.onBlockMove).toHaveBeenCalledWith('c', local(5, 8), local(5, 9));
  });

  it('in the evening view at 23:00 a block dragged to 01:00 starts on the next day', () => {
    vi.setSystemTime(local(5, 23));
    const { container, onBlockMove } = show([block('d', local(5, 23, 30), local(6, 0))]);
    dragFrom(bar(container, 'd'), 560, 710);
    expect(onBlockMove).toHaveBeenCalledWith('d', local(6, 1), local(6, 1, 30));
  });

  it('clicks the active block, an event and a barely moved block, never dragging them', () => {
    const { container, onBlockClick, onBlockMove } = show(
      [
        block('a', local(5, 9, 30), local(5, 10, 30)),
        block('external-e', local(5, 12), local(5, 13), { taskId: null, isExternal: true }),
        block('c', local(5, 14), local(5, 15)),
      ],
      { activeTaskId: 'a' },
    );
    pointer(bar(container, 'a'), 'pointerdown', 360);
    expect(onBlockClick).toHaveBeenCalledTimes(1);
    expect(onBlockClick.mock.calls[0][0].id).toBe('a');
    pointer(window, 'pointermove', 500);
    pointer(window, 'pointerup', 500);
    expect(container.querySelector('.ghost')).toBeNull();

    pointer(bar(container, 'external-e'), 'pointerdown', 610);
    expect(onBlockClick.mock.calls[1][0].id).toBe('external-e');

    dragFrom(bar(container, 'c'), 810, 814);
    expect(onBlockClick.mock.calls[2][0].id).toBe('c');
    expect(onBlockClick).toHaveBeenCalledTimes(3);
    expect(onBlockMove).not.toHaveBeenCalled();
  });

  it('ends a cancelled drag or selection with nothing done, and a release after it does nothing', async () => {
    const { container, track, onBlockClick, onBlockMove, onAddBlock } = show([block('c', local(5, 14), local(5, 15))]);
    for (const [target, from] of [
      [bar(container, 'c'), 810],
      [track, 300],
    ] as const) {
      pointer(target, 'pointerdown', from);
      pointer(window, 'pointermove', from + 200);
      await tick();
      expect(container.querySelector('.ghost, .selection')).not.toBeNull();
      pointer(window, 'pointercancel', from + 200);
      pointer(window, 'pointerup', from + 200);
      await tick();
      expect(container.querySelector('.ghost, .selection')).toBeNull();
    }
    expect(onBlockClick).not.toHaveBeenCalled();
    expect(onBlockMove).not.toHaveBeenCalled();
    expect(onAddBlock).not.toHaveBeenCalled();
  });

  it('plans a new block from a selection of more than 5 px, snapped and at least a quarter hour', async () => {
    const { track, onAddBlock, container } = show([]);
    dragFrom(track, 300, 304);
    expect(onAddBlock).not.toHaveBeenCalled();

    pointer(track, 'pointerdown', 310);
    pointer(window, 'pointermove', 505);
    await tick();
    expect(container.querySelector('.selection')?.textContent).toBe('120m');
    pointer(window, 'pointerup', 505);
    expect(onAddBlock).toHaveBeenCalledWith(local(5, 9), local(5, 11));

    dragFrom(track, 402, 410);
    expect(onAddBlock).toHaveBeenLastCalledWith(local(5, 10), local(5, 10, 15));
  });

  it('answers Enter on the track with a 30-minute block from now to the quarter hour, on a block with its click', async () => {
    vi.setSystemTime(local(5, 10, 8));
    const { track, container, onAddBlock, onBlockClick } = show([block('c', local(5, 14), local(5, 15))]);
    await fireEvent.keyDown(track, { key: 'Enter' });
    expect(onAddBlock).toHaveBeenCalledWith(local(5, 10, 15), local(5, 10, 45));
    await fireEvent.keyDown(bar(container, 'c'), { key: 'Enter' });
    expect(onBlockClick).toHaveBeenCalledTimes(1);
    expect(onAddBlock).toHaveBeenCalledTimes(1);
  });
});

describe('header', () => {
  it('switches the view, offers Auto while overridden, and keeps its clock running until removed', async () => {
    const timersBefore = vi.getTimerCount();
    const { container, unmount } = show([]);
    await fireEvent.click(screen.getByRole('button', { name: 'Night: switch to evening view, 18:00 to 06:00' }));
    expect(container.querySelector('.hours .hour')?.textContent).toBe('18:00');
    await fireEvent.click(screen.getByRole('button', { name: 'Resume auto-switching' }));
    expect(screen.getByRole('button', { name: 'Night: switch to evening view, 18:00 to 06:00' }).textContent).toBe('☾ Night');
    expect(screen.queryByRole('button', { name: 'Resume auto-switching' })).toBeNull();

    await vi.advanceTimersByTimeAsync(61_000);
    expect(container.querySelector('.clock')?.textContent).toBe('10:01');
    unmount();
    viewMode.destroy();
    expect(vi.getTimerCount()).toBe(timersBefore);
  });

  // The clock, the now line and the bar that runs now move at a minute's turn, and only then.
  it.each([
    { from: '10:00:30', wait: 29_000, clock: '10:00', moved: false },
    { from: '10:00:30', wait: 30_000, clock: '10:01', moved: true },
    { from: '10:00:59', wait: 1_000, clock: '10:01', moved: true },
    { from: '10:59:00', wait: 59_999, clock: '10:59', moved: false },
    { from: '10:59:00', wait: 120_000, clock: '11:01', moved: true },
  ])('from $from, $wait ms later the clock reads $clock, the now line moved: $moved', async ({ from, wait, clock, moved }) => {
    const [hour, minute, second] = from.split(':').map(Number);
    vi.setSystemTime(new Date(2026, 2, 5, hour, minute, second));
    const { container } = show([block('a', local(5, 9), local(5, 12))]);
    const line = () => (container.querySelector('.now') as HTMLElement).style.left;
    const before = { line: line(), bar: bar(container, 'a') };

    await vi.advanceTimersByTimeAsync(wait);
    expect(container.querySelector('.clock')?.textContent).toBe(clock);
    expect(line() !== before.line).toBe(moved);
    expect(bar(container, 'a')).toBe(before.bar);
  });

  it('shows the sync button only with a handler; a press while its run lasts does nothing', async () => {
    const first = show([]);
    expect(screen.queryByRole('button', { name: 'Sync data' })).toBeNull();
    first.unmount();
    viewMode.destroy();

    let finish: () => void = () => {};
    const onDataSync = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    show([], { onDataSync });
    const button = screen.getByRole('button', { name: 'Sync data' }) as HTMLButtonElement;
    expect(button.title).toBe('Sync tasks and data across devices');
    expect(button.textContent?.trim()).toBe('Sync');
    await fireEvent.click(button);
    expect(button.textContent?.trim()).toBe('Syncing...');
    expect(button.disabled).toBe(true);
    await fireEvent.click(button);
    expect(onDataSync).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent?.trim()).toBe('Sync');
    expect(button.disabled).toBe(false);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    onDataSync.mockImplementationOnce(() => Promise.reject(new Error('offline')));
    await fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(0);
    expect(onDataSync).toHaveBeenCalledTimes(2);
    expect(button.disabled).toBe(false);
  });
});
