import { fireEvent, render, screen } from '@testing-library/svelte';
import { writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '$lib/features/tasks/commands';
import ParkingLotPanel from './ParkingLotPanel.svelte';

const TAG = '__parking_lot__';
const item = (id: string, extra: Partial<TaskRecord> = {}): TaskRecord => ({
  id,
  title: `Thought ${id}`,
  status: 'inbox',
  tags: [TAG],
  createdAt: '2026-03-05T08:00:00Z',
  ...extra,
});

let calls: unknown[][];
let failing: string | null;
let errors: [string, unknown][];

function show(list: TaskRecord[] = []) {
  const store = writable(list);
  const op = (name: string) => (...args: unknown[]) => {
    calls.push([name, ...args]);
    return failing === name ? Promise.reject('database locked') : Promise.resolve(null);
  };
  const onClose = vi.fn();
  render(ParkingLotPanel, {
    isOpen: true,
    onClose,
    tasks: { subscribe: store.subscribe, create: op('create'), update: op('update'), complete: op('complete') },
    showError: (action, e) => void errors.push([action, e]),
  });
  return { onClose };
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  failing = null;
  errors = [];
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('ParkingLotPanel', () => {
  it('parks the trimmed text with the tag, empties the field, and focuses it after 100 ms', async () => {
    show();
    const field = screen.getByPlaceholderText("What's distracting you?") as HTMLInputElement;
    await vi.advanceTimersByTimeAsync(100);
    expect(document.activeElement).toBe(field);
    const park = screen.getByText('Park') as HTMLButtonElement;
    await fireEvent.input(field, { target: { value: '   ' } });
    expect(park.disabled).toBe(true);
    await fireEvent.input(field, { target: { value: '  Call the bank ' } });
    await fireEvent.click(park);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([['create', { title: 'Call the bank', tags: [TAG] }]]);
    expect(field.value).toBe('');
    expect(screen.getByText('No parked thoughts')).toBeTruthy();
  });

  it('lists the open parked items and moves or clears them', async () => {
    show([item('a', { tags: [TAG, 'home'] }), item('b', { status: 'done' }), item('c', { tags: [] })]);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent?.includes('Thought a'))).toEqual([true]);
    await fireEvent.click(screen.getByText('Move to inbox'));
    await fireEvent.click(screen.getByText('Clear'));
    expect(calls).toEqual([
      ['update', 'a', { tags: ['home'], status: 'inbox' }],
      ['complete', 'a'],
    ]);
  });

  it.each([
    ['create', 'capture thought'],
    ['update', 'move to inbox'],
    ['complete', 'clear item'],
  ])('a failing %s shows the "%s" error', async (op, action) => {
    failing = op;
    show([item('a')]);
    if (op === 'create') {
      await fireEvent.input(screen.getByPlaceholderText("What's distracting you?"), { target: { value: 'x' } });
      await fireEvent.click(screen.getByText('Park'));
    } else {
      await fireEvent.click(screen.getByText(op === 'update' ? 'Move to inbox' : 'Clear'));
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual([[action, 'database locked']]);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog', { name: 'Parking Lot' }), { key: 'Escape' })],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('parking-lot-backdrop'))],
    ['Close', () => fireEvent.click(screen.getByText('Close'))],
  ])('%s closes it', async (_name, act) => {
    const { onClose } = show();
    await act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('ParkingLotPanel placement', () => {
  const rect = (left: number, top: number, width: number, height: number) =>
    ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

  it.each([
    // The session's End in the bottom-right corner the popup would take.
    ['End at the bottom right', rect(1100, 700, 80, 36), 'top-right'],
    ['End in the middle', rect(560, 380, 80, 36), 'bottom-right'],
    // A hidden control (no box) keeps nothing clear.
    ['a hidden End', rect(0, 0, 0, 0), 'bottom-right'],
  ])('%s puts the popup at the %s', async (_name, endBox, corner) => {
    vi.stubGlobal('innerWidth', 1200);
    vi.stubGlobal('innerHeight', 800);
    const end = document.createElement('button');
    end.setAttribute('data-keep-clear', '');
    end.getBoundingClientRect = () => endBox;
    document.body.append(end);
    vi.spyOn(HTMLDivElement.prototype, 'getBoundingClientRect').mockReturnValue(rect(0, 0, 320, 260));
    show([item('a')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('dialog', { name: 'Parking Lot' }).dataset.corner).toBe(corner);
    end.remove();
    vi.unstubAllGlobals();
  });
});
