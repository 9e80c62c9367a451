// The track's pointer gestures: a press on a bar drags it (or clicks it), a press on empty track
// selects a stretch. The track's size is read when a gesture begins; the window is followed
// only while one lasts, so a release outside the track still ends it.
import type { ActionReturn } from 'svelte/action';

const DRAG_THRESHOLD_PX = 5;
const SELECT_THRESHOLD_PX = 5;
const MIN_BAR_PX = 5;

/** The gesture in progress, in px from the track's left edge. */
export type Gesture =
  | { kind: 'drag'; id: string; ghost: number; ghostWidth: number; moved: boolean }
  | { kind: 'select'; from: number; to: number; width: number };

export interface TrackDragOptions {
  /** The bar of block `id` (left and width in % of the track) when a press may drag it; null
   * when a press is its click at once (the running task's block, a block of no task). */
  draggable(id: string): { left: number; width: number } | null;
  onClick(id: string): void;
  /** A drag ended with the ghost's left edge at `x` on a track `width` px wide. */
  onDrop(id: string, x: number, width: number): void;
  /** A selection of more than a few px ended; its edges in px, in either order. */
  onSelect(from: number, to: number, width: number): void;
  /** The gesture's drawing changed; null when it ended. */
  onChange(gesture: Gesture | null): void;
}

export function trackDrag(node: HTMLElement, initial: TrackDragOptions): ActionReturn<TrackDragOptions> {
  let options = initial;
  let gesture: Gesture | null = null;
  // The press's facts that the drawing does not need: the track's place and size, where the
  // pointer went down and how far into the bar.
  let left = 0;
  let width = 0;
  let originX = 0;
  let offset = 0;

  const clampX = (x: number, span: number): number => Math.max(0, Math.min(span, x));

  function set(next: Gesture | null): void {
    gesture = next;
    options.onChange(next);
  }

  function follow(on: boolean): void {
    if (on) {
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', release);
      window.addEventListener('pointercancel', end);
    } else {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', end);
    }
  }

  function press(event: PointerEvent): void {
    if (event.button !== 0) return;
    const rect = node.getBoundingClientRect();
    left = rect.left;
    width = rect.width;
    const block = (event.target as Element | null)?.closest?.('[data-block-id]');
    const id = block instanceof HTMLElement && node.contains(block) ? block.dataset.blockId : undefined;
    if (id !== undefined) {
      const bar = options.draggable(id);
      if (!bar) {
        options.onClick(id);
        return;
      }
      event.preventDefault();
      const barLeft = (bar.left / 100) * rect.width;
      originX = event.clientX;
      offset = event.clientX - rect.left - barLeft;
      const ghostWidth = Math.max(MIN_BAR_PX, (bar.width / 100) * rect.width);
      set({ kind: 'drag', id, ghost: barLeft, ghostWidth, moved: false });
    } else {
      const x = clampX(event.clientX - rect.left, rect.width);
      set({ kind: 'select', from: x, to: x, width });
    }
    follow(true);
  }

  function move(event: PointerEvent): void {
    if (gesture?.kind === 'drag') {
      const moved = gesture.moved || Math.abs(event.clientX - originX) >= DRAG_THRESHOLD_PX;
      const room = Math.max(0, width - gesture.ghostWidth);
      const ghost = Math.max(0, Math.min(room, event.clientX - left - offset));
      set({ ...gesture, moved, ghost: moved ? ghost : gesture.ghost });
    } else if (gesture?.kind === 'select') {
      set({ ...gesture, to: clampX(event.clientX - left, gesture.width) });
    }
  }

  function release(): void {
    const ended = gesture;
    end();
    if (ended?.kind === 'drag') {
      if (ended.moved) options.onDrop(ended.id, ended.ghost, width);
      else options.onClick(ended.id);
    } else if (ended?.kind === 'select' && Math.abs(ended.to - ended.from) > SELECT_THRESHOLD_PX) {
      options.onSelect(ended.from, ended.to, ended.width);
    }
  }

  function end(): void {
    follow(false);
    set(null);
  }

  node.addEventListener('pointerdown', press);
  return {
    update(next) {
      options = next;
    },
    destroy() {
      node.removeEventListener('pointerdown', press);
      follow(false);
    },
  };
}
