import { describe, expect, it } from 'vitest';
import { scrollLock } from './scroll-lock';

const lock = () => scrollLock(document.createElement('div')) as { destroy(): void };

describe('the scroll lock', () => {
  it('holds the page while any dialog is open, and gives back what was set before', () => {
    const root = document.documentElement;
    root.style.overflow = 'scroll';
    const outer = lock();
    const inner = lock();
    expect(root.style.overflow).toBe('hidden');
    inner.destroy();
    inner.destroy();
    expect(root.style.overflow).toBe('hidden');
    outer.destroy();
    expect(root.style.overflow).toBe('scroll');
    root.style.overflow = '';
  });
});
