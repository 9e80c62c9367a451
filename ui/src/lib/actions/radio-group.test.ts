import { fireEvent } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { radioGroup } from './radio-group';

type Group = { destroy(): void };

// Four swatches that pick themselves when clicked, as the colour pickers' do.
function swatches(checked: number | null, disabled: number[] = []): { group: HTMLElement; picked: string[] } {
  const group = document.createElement('div');
  const picked: string[] = [];
  for (const name of ['red', 'green', 'blue', 'grey']) {
    const item = document.createElement('button');
    item.setAttribute('role', 'radio');
    item.setAttribute('aria-label', name);
    item.setAttribute('aria-checked', 'false');
    if (disabled.includes(group.children.length)) item.setAttribute('disabled', '');
    item.addEventListener('click', () => {
      for (const other of group.children) other.setAttribute('aria-checked', String(other === item));
      picked.push(name);
    });
    group.append(item);
  }
  if (checked !== null) group.children[checked].setAttribute('aria-checked', 'true');
  document.body.append(group);
  return { group, picked };
}

const stops = (group: HTMLElement) =>
  [...group.children].filter((c) => (c as HTMLElement).tabIndex === 0).map((c) => c.getAttribute('aria-label'));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  document.body.innerHTML = '';
});

describe('radioGroup', () => {
  it.each([
    ['the checked item', 2, 'blue'],
    ['the first item when none is checked', null, 'red'],
  ])('makes %s the one Tab stop', (_, checked, stop) => {
    const { group } = swatches(checked);
    const action = radioGroup(group) as Group;
    expect(stops(group)).toEqual([stop]);
    action.destroy();
  });

  it.each([
    // from, key, focused and picked
    [1, 'ArrowRight', 'blue'],
    [1, 'ArrowDown', 'blue'],
    [1, 'ArrowLeft', 'red'],
    [1, 'ArrowUp', 'red'],
    [3, 'ArrowRight', 'red'],
    [0, 'ArrowLeft', 'grey'],
    [2, 'Home', 'red'],
    [1, 'End', 'grey'],
  ])('from item %d, %s focuses and picks %s', async (from, key, to) => {
    const { group, picked } = swatches(from);
    const action = radioGroup(group) as Group;
    const start = group.children[from] as HTMLElement;
    start.focus();
    await fireEvent.keyDown(start, { key });
    expect(document.activeElement?.getAttribute('aria-label')).toBe(to);
    expect(picked).toEqual([to]);
    await flush();
    expect(stops(group)).toEqual([to]);
    action.destroy();
  });

  it('skips a disabled item, leaves other keys and modified arrows alone, and stops after destroy', async () => {
    const { group, picked } = swatches(0, [1]);
    const action = radioGroup(group) as Group;
    const first = group.children[0] as HTMLElement;
    first.focus();
    for (const init of [{ key: 'a' }, { key: 'Tab' }, { key: 'ArrowRight', ctrlKey: true }]) {
      expect(await fireEvent.keyDown(first, init)).toBe(true);
    }
    expect(picked).toEqual([]);
    await fireEvent.keyDown(first, { key: 'ArrowRight' });
    expect(picked).toEqual(['blue']);
    action.destroy();
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(picked).toEqual(['blue']);
  });
});
