import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keepFocusInPlace } from './focus-successor';

let stop: () => void;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const byId = (id: string) => document.getElementById(id) as HTMLElement;

function page(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  stop = keepFocusInPlace(root, () => document.getElementById('heading'));
  return root;
}

beforeEach(() => {
  // jsdom lays nothing out; treat everything as laid out.
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
});
afterEach(() => {
  stop();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('keepFocusInPlace', () => {
  it.each([
    // what goes, what takes its place (html), where the focus lands
    ['a middle control, replaced', 'b', '<button id="b2">B2</button>', 'b2'],
    ['a middle control, not replaced', 'b', '', 'c'],
    ['the last control', 'c', '', 'b'],
    ['the first control', 'a', '', 'b'],
  ])('after %s the focus goes to its successor', async (_, gone, replacement, lands) => {
    page('<button id="a">A</button><span id="slot"><button id="b">B</button></span><button id="c">C</button>');
    const removed = byId(gone);
    removed.focus();
    removed.insertAdjacentHTML('afterend', replacement);
    removed.remove();
    await flush();
    expect(document.activeElement?.id).toBe(lands);
  });

  it('stays inside the dialog the control was in', async () => {
    page(
      '<button id="page">Page</button>' +
        '<div role="dialog"><button id="back">Back</button><div id="step"><button id="next">Next</button></div></div>' +
        '<button id="after">After</button>',
    );
    byId('next').focus();
    byId('step').innerHTML = '<button id="finish">Finish</button>';
    await flush();
    expect(document.activeElement?.id).toBe('finish');
  });

  it('goes to the dialog itself when a step replaced every control of it', async () => {
    page(
      '<h1 id="heading" tabindex="-1">Page</h1>' +
        '<div role="dialog" id="dialog" tabindex="-1"><div id="step"><button id="next">Next</button></div></div>',
    );
    byId('next').focus();
    byId('step').innerHTML = '<p>Done</p>';
    await flush();
    expect(document.activeElement?.id).toBe('dialog');
  });

  it('falls back when nothing around the control is left, as when its whole dialog goes', async () => {
    page(
      '<h1 id="heading" tabindex="-1">Page</h1><button id="page">Page</button>' +
        '<div role="dialog" id="dialog"><button id="ok">OK</button><button id="cancel">Cancel</button></div>',
    );
    byId('ok').focus();
    byId('dialog').remove();
    await flush();
    expect(document.activeElement?.id).toBe('heading');
  });

  it('leaves a focus that went elsewhere, and stops when told', async () => {
    page('<button id="a">A</button><button id="b">B</button><button id="c">C</button>');
    byId('b').focus();
    byId('a').focus();
    byId('b').remove();
    await flush();
    expect(document.activeElement?.id).toBe('a');

    // Moved on by its owner before it went, as a dialog returning the focus does.
    byId('a').focus();
    byId('c').focus();
    byId('a').remove();
    await flush();
    expect(document.activeElement?.id).toBe('c');

    stop();
    byId('c').remove();
    await flush();
    expect(document.activeElement).toBe(document.body);
  });
});
