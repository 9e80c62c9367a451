import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import BrandMark from './BrandMark.svelte';

// The installed icon, which the window and the tray icons are drawn from.
const installed = resolve(process.cwd(), '../packaging/icons/lumenwick-desktop.svg');

const shapes = (svg: Element) =>
  [...svg.querySelectorAll('rect, path')].map((shape) =>
    Object.fromEntries(
      ['d', 'x', 'y', 'width', 'height', 'rx', 'fill'].flatMap((name) =>
        shape.hasAttribute(name) ? [[name, shape.getAttribute(name)?.replace(/\s+/g, ' ').trim()]] : [],
      ),
    ),
  );

describe('the mark in the window', () => {
  it('is the installed icon, shape for shape', () => {
    const file = new DOMParser().parseFromString(readFileSync(installed, 'utf8'), 'image/svg+xml').documentElement;
    const { container } = render(BrandMark, { size: 40 });
    const drawn = container.querySelector('svg')!;
    expect(drawn.getAttribute('viewBox')).toBe(file.getAttribute('viewBox'));
    expect(shapes(drawn)).toEqual(shapes(file));
    expect(drawn.getAttribute('width')).toBe('40');
  });
});
