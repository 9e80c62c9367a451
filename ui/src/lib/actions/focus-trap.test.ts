import { fireEvent } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { focusableElements, focusTrap } from './focus-trap';

type Trap = { destroy(): void };

function dialog(html: string, tabIndex = -1): HTMLElement {
  const node = document.createElement('div');
  node.setAttribute('role', 'dialog');
  node.tabIndex = tabIndex;
  node.innerHTML = html;
  document.body.append(node);
  return node;
}

function trap(node: HTMLElement): Trap {
  return focusTrap(node) as Trap;
}

beforeEach(() => {
  vi.useFakeTimers();
  // jsdom lays nothing out; treat everything as laid out unless marked.
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockImplementation(function (
    this: HTMLElement,
  ) {
    return (this.dataset.hidden === undefined ? [{}] : []) as unknown as DOMRectList;
  });
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('focusTrap', () => {
  it('skips disabled, unlaid-out and aria-hidden elements', () => {
    const node = dialog(`
      <button id="a">A</button>
      <button disabled>B</button>
      <a>no href</a>
      <a href="#x" id="c">C</a>
      <input data-hidden />
      <div tabindex="0" id="d"></div>
      <div tabindex="-1"></div>
      <button aria-hidden="true">E</button>
      <textarea id="f"></textarea>`);
    expect(focusableElements(node).map((el) => el.id)).toEqual(['a', 'c', 'd', 'f']);
  });

  it('keeps Tab and Shift+Tab on the only button and returns the focus to the opener', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const node = dialog('<button id="only">OK</button>');
    const only = node.querySelector('button') as HTMLButtonElement;

    const active = trap(node);
    expect(document.activeElement).toBe(opener);
    vi.advanceTimersByTime(0);
    expect(document.activeElement).toBe(only);

    expect(await fireEvent.keyDown(only, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(only);
    expect(await fireEvent.keyDown(only, { key: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(only);

    active.destroy();
    expect(document.activeElement).toBe(opener);
  });

  it('wraps from the last to the first and back, and lets other moves act', async () => {
    const node = dialog('<button>A</button><button>B</button><button>C</button>');
    const [a, b, c] = node.querySelectorAll('button');
    trap(node);
    vi.advanceTimersByTime(0);
    expect(document.activeElement).toBe(a);

    expect(await fireEvent.keyDown(a, { key: 'Tab' })).toBe(true);
    b.focus();
    c.focus();
    expect(await fireEvent.keyDown(c, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(a);
    expect(await fireEvent.keyDown(a, { key: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(c);
    // Shift+Tab as WebKitGTK can report it: no key name, but the Tab key.
    a.focus();
    expect(
      await fireEvent.keyDown(a, { key: 'Unidentified', code: 'Tab', shiftKey: true }),
    ).toBe(false);
    expect(document.activeElement).toBe(c);
  });

  it('focuses a focusable dialog that has nothing inside, and blocks Tab there', async () => {
    const node = dialog('<p>Nothing to press</p>', 0);
    trap(node);
    vi.advanceTimersByTime(0);
    expect(document.activeElement).toBe(node);
    expect(await fireEvent.keyDown(node, { key: 'Tab' })).toBe(false);
  });

  it('cancels the pending first focus and skips an opener that is gone', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const node = dialog('<button>OK</button>');
    const active = trap(node);
    opener.remove();
    active.destroy();
    vi.advanceTimersByTime(0);
    expect(document.activeElement).toBe(document.body);
  });
});
