// All tasks read by page and drawn windowed shows the rows the whole list shows, in its order:
// for a table of list lengths and scroll positions, the drawn cards are one run of the whole
// list's order covering the view, and scrolled to the end every row was read.
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { readable, writable, type Readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { task } from '$lib/frame/testing/task';
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { Invoker } from '$lib/ipc/invoker';
import AllTasksView from './AllTasksView.svelte';
import { filterAllTasks } from './pages';
import { fakeContext } from './testing/context';
import { taskPageOf } from './testing/task-backend';

// jsdom lays nothing out: the list sits at the top of a scrolling box 400 px tall and every
// card's row is 100 px.
const VIEW = 400;
const ROW = 100;
const STATUSES = ['inbox', 'scheduled', 'in_progress', 'done', 'archived'];

let scroller: HTMLDivElement;
let scrollTop = 0;

beforeEach(() => {
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  scrollTop = 0;
  scroller = document.createElement('div');
  scroller.style.overflowY = 'auto';
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => VIEW });
  Object.defineProperty(scroller, 'scrollTop', {
    configurable: true,
    get: () => scrollTop,
    set: (v: number) => {
      const list = scroller.querySelector<HTMLElement>('.windowed-list');
      scrollTop = Math.min(Math.max(0, v), Math.max(0, parseFloat(list?.style.height || '0') - VIEW));
    },
  });
  document.body.appendChild(scroller);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const top = this.classList.contains('windowed-list') ? -scrollTop : 0;
    const height = this.classList.contains('windowed-row') ? ROW : 0;
    return { top, height, bottom: top + height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  scroller.remove();
});

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await tick();
}

/** `n` top-level tasks of every status, with starts, none and equal positions, and subtasks. */
function generated(n: number): TaskRecord[] {
  const tasks: TaskRecord[] = [];
  for (let i = 0; i < n; i++) {
    const start = i % 4 === 0 ? undefined : new Date(Date.UTC(2026, 0, 1 + (i * 7) % 40, (i * 5) % 24)).toISOString();
    tasks.push(task({ id: `id${String((i * 7919) % 100_003).padStart(6, '0')}`, title: `Task ${i}`, status: STATUSES[i % 5],
      position: i % 3, ...(start ? { scheduledStart: start } : {}) }));
    if (i % 9 === 0) tasks.push(task({ id: `sub${i}`, title: `Sub ${i}`, parentId: tasks[tasks.length - 1].id }));
  }
  return tasks;
}

function mount(tasks: TaskRecord[], reads: Record<string, unknown>[], changes: Readable<unknown> = readable(0)) {
  const call = ((command: string, args: Record<string, unknown>) => {
    if (command !== 'get_task_page') return Promise.reject(`unexpected ${command}`);
    reads.push(args);
    return Promise.resolve(taskPageOf(tasks, args));
  }) as Invoker;
  return render(AllTasksView, {
    target: scroller,
    props: { context: fakeContext(), call, changes, pageSize: 100 },
  });
}

const drawn = () => [...scroller.querySelectorAll('.windowed-row [role="article"]')].map((a) => a.getAttribute('aria-label'));

async function scrollTo(y: number): Promise<void> {
  scroller.scrollTop = y;
  await fireEvent.scroll(scroller);
  await settle();
}

describe('the windowed all-tasks list', () => {
  const lengths = [0, 1, 7, 250];
  const positions = [0, 0.5, 1];

  it.each(lengths.flatMap((n) => positions.map((p) => [n, p] as const)))('%i tasks scrolled %f of the way', async (n, fraction) => {
    const tasks = generated(n);
    const whole = filterAllTasks(tasks, 'all', null, '').map((t) => t.title);
    const reads: Record<string, unknown>[] = [];
    mount(tasks, reads);
    await settle();
    if (n === 0) {
      expect(scroller.textContent).toContain('No tasks yet.');
      return;
    }
    // Scrolling to the end reads the next pages until every row is read.
    const list = () => scroller.querySelector<HTMLElement>('.windowed-list')!;
    for (let guard = 0; guard < 10; guard++) {
      await scrollTo(fraction * Math.max(0, parseFloat(list().style.height) - VIEW));
      if (fraction < 1 || reads.length >= Math.ceil(n / 100)) break;
    }
    const loaded = fraction === 1 ? n : Math.min(n, 100);
    // The scroll height holds every row read: measured ones at their height, the others estimated.
    const height = parseFloat(list().style.height);
    expect(height).toBeGreaterThanOrEqual(loaded * 96);
    expect(height).toBeLessThanOrEqual(loaded * ROW);
    expect(reads.map((r) => r.offset)).toEqual(Array.from({ length: Math.ceil(loaded / 100) }, (_, i) => i * 100));

    const shown = drawn();
    const first = whole.indexOf(shown[0] ?? '');
    expect(first).toBeGreaterThanOrEqual(0);
    expect(shown).toEqual(whole.slice(first, first + shown.length));
    // The drawn run covers the view.
    const runTop = parseFloat(/translateY\((.*)px\)/.exec(scroller.querySelector<HTMLElement>('.windowed-rows')!.style.transform)![1]);
    expect(runTop).toBeLessThanOrEqual(scrollTop);
    expect(runTop + shown.length * ROW).toBeGreaterThanOrEqual(Math.min(scrollTop + VIEW, height));
    expect(shown.length).toBeLessThan(Math.max(12, n));
    expect(scroller.querySelector('[role="status"]')?.textContent).toBe(n === 1 ? '1 task shown' : `${n} tasks shown`);
  });

  it('an end reached while a change is read again still reads the next page', async () => {
    const tasks = generated(250);
    const reads: Record<string, unknown>[] = [];
    const changes = writable(0);
    mount(tasks, reads, changes);
    await settle();
    changes.set(1);
    scroller.scrollTop = 1e9;
    await fireEvent.scroll(scroller);
    await settle();
    expect(reads.map((r) => r.offset)).toEqual([0, 0, 100]);
  });

  it('a search the database cannot fold is matched by the page over every row', async () => {
    const tasks = [...generated(620), task({ id: 'zz', title: 'Älteren Bericht lesen', status: 'inbox' }),
      task({ id: 'zy', title: 'ärger', description: 'x', status: 'done' })];
    const reads: Record<string, unknown>[] = [];
    mount(tasks, reads);
    await settle();
    reads.length = 0;
    await fireEvent.input(scroller.querySelector('input[type="search"]')!, { target: { value: ' Ä ' } });
    await settle();
    // Every row read without the search, in pages, then matched as the page always matched.
    expect(reads.map((r) => [r.offset, r.limit, r.search])).toEqual([[0, 500, undefined], [500, 500, undefined]]);
    expect(drawn()).toEqual(['Älteren Bericht lesen', 'ärger']);
  });

  it('a filter reads again from the top', async () => {
    const tasks = generated(40);
    const reads: Record<string, unknown>[] = [];
    mount(tasks, reads);
    await settle();
    await fireEvent.click(scroller.querySelector<HTMLButtonElement>('button[aria-pressed="false"]')!);
    await settle();
    expect(reads.at(-1)).toMatchObject({ status: 'inbox', offset: 0, limit: 100 });
    expect(drawn()).toEqual(filterAllTasks(tasks, 'inbox', null, '').map((t) => t.title).slice(0, drawn().length));
  });
});
