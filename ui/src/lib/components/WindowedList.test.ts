import { fireEvent, render } from '@testing-library/svelte';
import { createRawSnippet, tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import WindowedList from './WindowedList.svelte';

// jsdom lays nothing out: a small model of the layout the list reads. The list sits at the top of
// a scrolling box 400 px tall; a row is as tall as its content's data-h says.
const VIEW = 400;
type Row = { id: number; h: number };

function heightOf(i: number): number {
  return 24 + ((i * 37) % 61);
}

function makeRows(n: number): Row[] {
  return Array.from({ length: n }, (_, i) => ({ id: i, h: heightOf(i) }));
}

const rowSnippet = createRawSnippet((item: () => Row) => ({
  render: () => `<div data-h="${item().h}" class="probe"><button type="button">Row ${item().id}</button></div>`,
}));

let scroller: HTMLDivElement;
let scrollTop = 0;

beforeEach(() => {
  scrollTop = 0;
  scroller = document.createElement('div');
  scroller.style.overflowY = 'auto';
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => VIEW });
  Object.defineProperty(scroller, 'scrollTop', {
    configurable: true,
    get: () => scrollTop,
    set: (v: number) => {
      const list = scroller.querySelector<HTMLElement>('.windowed-list');
      const max = Math.max(0, parseFloat(list?.style.height || '0') - VIEW);
      scrollTop = Math.min(Math.max(0, v), max);
    },
  });
  document.body.appendChild(scroller);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    let top = 0;
    let height = 0;
    if (this.classList.contains('windowed-list')) top = -scrollTop;
    if (this.classList.contains('windowed-row')) height = Number((this.firstElementChild as HTMLElement | null)?.dataset.h ?? 0);
    return { top, height, bottom: top + height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  scroller.remove();
});

async function settle(): Promise<void> {
  for (let i = 0; i < 40; i++) await tick();
}

async function scrollTo(y: number): Promise<void> {
  scroller.scrollTop = y;
  await fireEvent.scroll(scroller);
  await settle();
}

function drawnIds(): number[] {
  return [...scroller.querySelectorAll<HTMLElement>('.windowed-row')].map((el) => Number(el.dataset.index));
}

function trueTop(i: number): number {
  let y = 0;
  for (let k = 0; k < i; k++) y += heightOf(k);
  return y;
}

function mount(rows: Row[], extra: Record<string, unknown> = {}) {
  return render(WindowedList<Row>, {
    target: scroller,
    props: { items: rows, key: (r: Row) => r.id, row: rowSnippet, estimate: 40, margin: 200, ...extra },
  });
}

describe('WindowedList draws the rows in view, in order', () => {
  const lengths = [0, 1, 8, 10_000];
  const positions = [0, 0.37, 0.5, 1];

  const estimates = ['exact', 'uniform'] as const;

  it.each(lengths.flatMap((n) => positions.flatMap((p) => estimates.map((e) => [n, p, e] as const))))(
    '%i rows scrolled to %f of the way, %s estimate',
    async (n, fraction, estimate) => {
      const rows = makeRows(n);
      mount(rows, estimate === 'exact' ? { estimate: (r: Row) => r.h } : {});
      await settle();
      const list = scroller.querySelector<HTMLElement>('.windowed-list')!;
      await scrollTo(fraction * Math.max(0, parseFloat(list.style.height) - VIEW));

      const ids = drawnIds();
      if (n === 0) {
        expect(ids).toEqual([]);
        expect(list.style.height).toBe('0px');
        return;
      }
      // One contiguous run of the whole list, each row showing its own item.
      expect(ids).toEqual(Array.from({ length: ids.length }, (_, k) => ids[0] + k));
      const labels = [...scroller.querySelectorAll('.windowed-row button')].map((b) => b.textContent);
      expect(labels).toEqual(ids.map((i) => `Row ${i}`));
      // The drawn run covers the whole view, wherever the estimates put it.
      const height = parseFloat(list.style.height);
      const runTop = parseFloat(/translateY\((.*)px\)/.exec(scroller.querySelector<HTMLElement>('.windowed-rows')!.style.transform)![1]);
      const runBottom = runTop + ids.reduce((sum, i) => sum + heightOf(i), 0);
      expect(runTop).toBeLessThanOrEqual(scrollTop);
      expect(runBottom).toBeGreaterThanOrEqual(Math.min(scrollTop + VIEW, height));
      // Only the view and its margins are drawn, however long the list.
      expect(ids.length).toBeLessThanOrEqual(Math.ceil((VIEW + 2 * 200) / 24) + 2);
      if (estimate === 'exact') {
        // Known heights: every row that meets the view is drawn, at its own place.
        const inView = rows.map((_, i) => i).filter((i) => trueTop(i) < scrollTop + VIEW && trueTop(i) + heightOf(i) > scrollTop);
        for (const i of inView) expect(ids).toContain(i);
        expect(runTop).toBe(trueTop(ids[0]));
        expect(height).toBe(trueTop(n));
      }
      if (n <= 8) expect(height).toBe(trueTop(n));
    },
  );

  it('keeps the full height when the estimate is each row own height', async () => {
    const rows = makeRows(10_000);
    mount(rows, { estimate: (r: Row) => r.h });
    await settle();
    const list = scroller.querySelector<HTMLElement>('.windowed-list')!;
    expect(list.style.height).toBe(`${trueTop(10_000)}px`);
    await scrollTo(123_456);
    expect(list.style.height).toBe(`${trueTop(10_000)}px`);
    expect(drawnIds()[0]).toBeGreaterThan(0);
  });

  it('keeps a measured height with its item when rows are added before it', async () => {
    const rows = makeRows(50);
    const view = mount(rows);
    await settle();
    const before = scroller.querySelector<HTMLElement>('.windowed-list')!.style.height;
    const added = [{ id: -1, h: 40 }, ...rows];
    await view.rerender({ items: added });
    await settle();
    expect(scroller.querySelector<HTMLElement>('.windowed-list')!.style.height).toBe(`${parseFloat(before) + 40}px`);
    expect(drawnIds()[0]).toBe(0);
    expect(scroller.querySelector('.windowed-row button')?.textContent).toBe('Row -1');
  });
});

describe('WindowedList and the keyboard', () => {
  function focusedLabel(): string | null {
    return document.activeElement?.textContent ?? null;
  }

  it.each([
    ['End', {}, 'Row 9999'],
    ['ArrowDown', {}, 'Row 1'],
  ] as const)('%s from the first row focuses %s, drawn for it', async (key, mods, label) => {
    mount(makeRows(10_000));
    await settle();
    const first = scroller.querySelector<HTMLButtonElement>('.windowed-row button')!;
    first.focus();
    await fireEvent.keyDown(first, { key, ...mods });
    await settle();
    expect(focusedLabel()).toBe(label);
  });

  it('Home from the last row comes back to the first', async () => {
    mount(makeRows(10_000));
    await settle();
    const first = scroller.querySelector<HTMLButtonElement>('.windowed-row button')!;
    first.focus();
    await fireEvent.keyDown(first, { key: 'End' });
    await settle();
    await fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    await settle();
    expect(focusedLabel()).toBe('Row 0');
    expect(drawnIds()[0]).toBe(0);
  });

  it.each([
    [false, 'next'],
    [true, 'previous'],
  ])('Tab (shift %s) at the edge of the drawn rows moves into the %s row', async (shift) => {
    mount(makeRows(10_000));
    await settle();
    await scrollTo(50_000);
    const ids = drawnIds();
    const edge = shift ? ids[0] : ids[ids.length - 1];
    const button = scroller.querySelector<HTMLButtonElement>(`.windowed-row[data-index="${edge}"] button`)!;
    button.focus();
    const event = await fireEvent.keyDown(button, { key: 'Tab', shiftKey: shift });
    expect(event).toBe(false); // the list moved the focus itself
    await settle();
    expect(focusedLabel()).toBe(`Row ${shift ? edge - 1 : edge + 1}`);
  });

  it('leaves Tab alone inside the drawn rows and at the ends of the list', async () => {
    mount(makeRows(3));
    await settle();
    const buttons = scroller.querySelectorAll<HTMLButtonElement>('.windowed-row button');
    for (const [button, shift] of [
      [buttons[0], false],
      [buttons[2], false],
      [buttons[0], true],
    ] as const) {
      button.focus();
      expect(await fireEvent.keyDown(button, { key: 'Tab', shiftKey: shift })).toBe(true);
    }
  });
});

describe('WindowedList asks for more near the end', () => {
  it('once per length, when the view nears the end', async () => {
    const onEndNear = vi.fn();
    const rows = makeRows(500);
    const view = mount(rows, { onEndNear, endDistance: 300 });
    await settle();
    expect(onEndNear).not.toHaveBeenCalled();
    const list = scroller.querySelector<HTMLElement>('.windowed-list')!;
    await scrollTo(parseFloat(list.style.height));
    expect(onEndNear).toHaveBeenCalledTimes(1);
    await scrollTo(scrollTop - 5);
    expect(onEndNear).toHaveBeenCalledTimes(1);
    await view.rerender({ items: makeRows(600) });
    await settle();
    expect(onEndNear).toHaveBeenCalledTimes(1);
    await scrollTo(parseFloat(list.style.height));
    expect(onEndNear).toHaveBeenCalledTimes(2);
  });

  it('at once when a short first page does not fill the view', async () => {
    const onEndNear = vi.fn();
    mount(makeRows(3), { onEndNear });
    await settle();
    expect(onEndNear).toHaveBeenCalledTimes(1);
  });
});
