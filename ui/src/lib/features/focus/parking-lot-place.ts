// Where the parking lot's popup sits: the first corner of the window where it covers none of the
// session's controls that must stay reachable (its End), bottom right first.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Corner = 'bottom-right' | 'top-right' | 'bottom-left' | 'top-left';

const CORNERS: readonly Corner[] = ['bottom-right', 'top-right', 'bottom-left', 'top-left'];

/** The popup's box in a window of `view` when held `margin` away from `corner`. */
export function boxAt(corner: Corner, size: { width: number; height: number }, view: { width: number; height: number }, margin: number): Box {
  const left = corner.endsWith('right') ? view.width - margin - size.width : margin;
  const top = corner.startsWith('bottom') ? view.height - margin - size.height : margin;
  return { left, top, width: size.width, height: size.height };
}

const overlaps = (a: Box, b: Box): boolean =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

/**
 * The corner whose box misses every one of `keepClear`; when none does, the one covering the
 * least of them by area, so a window too small for both still shows most of the control.
 */
export function clearCorner(
  size: { width: number; height: number },
  view: { width: number; height: number },
  keepClear: readonly Box[],
  margin = 16,
): Corner {
  let best: Corner = CORNERS[0];
  let bestCover = Infinity;
  for (const corner of CORNERS) {
    const box = boxAt(corner, size, view, margin);
    const cover = keepClear.reduce((sum, other) => sum + (overlaps(box, other) ? area(box, other) : 0), 0);
    if (cover === 0) return corner;
    if (cover < bestCover) {
      best = corner;
      bestCover = cover;
    }
  }
  return best;
}

function area(a: Box, b: Box): number {
  const w = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const h = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return Math.max(0, w) * Math.max(0, h);
}

export interface Placement {
  corner: Corner;
  width: number;
  height: number;
}

/**
 * Where the popup goes and how large it is: at `size` in the first corner where it covers none of
 * `keepClear`; when no corner has room (a small window, a large text), narrowed or shortened, down
 * to `least`, in the corner that keeps the most of it, `gap` away from what it must leave clear;
 * when even that covers a control, at `size` in the corner covering the least (`clearCorner`).
 */
export function placePopup(
  size: { width: number; height: number },
  least: { width: number; height: number },
  view: { width: number; height: number },
  keepClear: readonly Box[],
  margin = 16,
  gap = 8,
): Placement {
  const clearAt = (corner: Corner, width: number, height: number): boolean =>
    keepClear.every((other) => !overlaps(boxAt(corner, { width, height }, view, margin), other));
  for (const corner of CORNERS) if (clearAt(corner, size.width, size.height)) return { corner, ...size };

  let best: Placement | null = null;
  for (const corner of CORNERS) {
    const whole = boxAt(corner, size, view, margin);
    const inWay = keepClear.filter((other) => overlaps(whole, other));
    const right = corner.endsWith('right');
    const bottom = corner.startsWith('bottom');
    // Pulled back from the window's edge towards its corner until it ends short of each control.
    const width = Math.min(
      ...inWay.map((o) => (right ? view.width - margin - (o.left + o.width) : o.left - margin) - gap),
    );
    const height = Math.min(
      ...inWay.map((o) => (bottom ? view.height - margin - (o.top + o.height) : o.top - margin) - gap),
    );
    for (const shrunk of [
      { width, height: size.height },
      { width: size.width, height },
    ]) {
      if (shrunk.width < least.width || shrunk.height < least.height) continue;
      if (!clearAt(corner, shrunk.width, shrunk.height)) continue;
      if (!best || shrunk.width * shrunk.height > best.width * best.height) best = { corner, ...shrunk };
    }
  }
  return best ?? { corner: clearCorner(size, view, keepClear, margin), ...size };
}
