import { describe, expect, it } from 'vitest';
import { clearCorner, placePopup, type Box } from './parking-lot-place';

const VIEW = { width: 1200, height: 800 };
const POPUP = { width: 320, height: 300 };
const box = (left: number, top: number, width = 80, height = 36): Box => ({ left, top, width, height });

describe('the parking lot popup corner', () => {
  it.each([
    ['nothing to keep clear', [], 'bottom-right'],
    ['an End far from the corners', [box(560, 400)], 'bottom-right'],
    // The compact panel's End at the bottom right of the window.
    ['End under the bottom-right popup', [box(1000, 700)], 'top-right'],
    ['End at the right edge, high up and low down', [box(1000, 700), box(1000, 40)], 'bottom-left'],
    ['controls in three corners', [box(1000, 700), box(1000, 40), box(40, 700)], 'top-left'],
    // The popup's edge touching End's edge does not cover it.
    ['End just above the popup', [box(1000, 800 - 16 - 300 - 36)], 'bottom-right'],
  ])('%s: %s', (_name, keep, corner) => expect(clearCorner(POPUP, VIEW, keep)).toBe(corner));

  it('a window too small for both covers the least of the controls', () => {
    // Every corner's box reaches over the middle; End sits nearer the top left.
    const small = { width: 400, height: 380 };
    expect(clearCorner(POPUP, small, [box(40, 40, 80, 80)])).toBe('bottom-right');
    expect(clearCorner(POPUP, small, [box(40, 40, 300, 80)])).toBe('bottom-right');
    expect(clearCorner(POPUP, small, [box(300, 300, 80, 60)])).toBe('top-left');
  });
});

describe('the parking lot popup, where no corner has room at its own size', () => {
  const LEAST = { width: 240, height: 200 };
  // A window at twice the text: the running card's End top right, the panel's End mid-left.
  const view = { width: 500, height: 350 };
  const cardEnd = box(430, 113, 32, 32);
  const panelEnd = box(280, 170, 50, 25);

  it.each([
    ['nothing to keep clear', [], { corner: 'bottom-right', width: 320, height: 300 }],
    // Pulled back from the window's edge to end 8 px short of the panel's End.
    ['both Ends', [cardEnd, panelEnd], { corner: 'bottom-left', width: 256, height: 300 }],
    // Shortened below the End when narrowing would leave too little.
    [
      'a wide control across the middle',
      [box(100, 80, 300, 30)],
      { corner: 'bottom-right', width: 320, height: 216 },
    ],
  ])('%s', (_name, keep, placed) => expect(placePopup(POPUP, LEAST, view, keep)).toEqual(placed));

  it('stays at its own size where shrinking below the least would be needed', () => {
    const crowded = [box(100, 60, 300, 30), box(100, 260, 300, 30)];
    expect(placePopup(POPUP, LEAST, view, crowded)).toEqual({
      corner: clearCorner(POPUP, view, crowded),
      width: 320,
      height: 300,
    });
  });
});
