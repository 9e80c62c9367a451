import { describe, expect, it } from 'vitest';
import { clearCorner, type Box } from './parking-lot-place';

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
