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
