import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import CategoryPicker from './CategoryPicker.svelte';

const HINT = 'Restorative tasks track recharge time separately from productive hours';

function picker(selected: string | null = null) {
  const onChange = vi.fn();
  const view = render(CategoryPicker, { selected, onChange });
  const radios = () => screen.getAllByRole('radio');
  const focusedLabel = () => document.activeElement?.textContent?.trim();
  const tabStops = () => radios().filter((r) => r.tabIndex === 0).map((r) => r.textContent?.trim());
  return { onChange, view, radios, focusedLabel, tabStops };
}

async function press(...keys: string[]): Promise<void> {
  for (const key of keys) await fireEvent.keyDown(document.activeElement!, { key });
}

describe('CategoryPicker', () => {
  it('is one radio group of the 18 categories with their icons and labels', () => {
    const { radios } = picker('work');
    expect(screen.getByRole('radiogroup', { name: 'Task category' })).toBeTruthy();
    expect(radios()).toHaveLength(18);
    expect(radios()[16].textContent?.trim()).toBe('Patience');
    const image = radios()[0].querySelector('img')!;
    expect(image.getAttribute('src')).toBe('./icons/categories/work@48.png');
    expect([image.width, image.height]).toEqual([36, 36]);
    expect(radios().map((r) => r.getAttribute('aria-checked')).filter((c) => c === 'true')).toHaveLength(1);
  });

  it.each([
    [null, 'Work'],
    ['rest', 'Rest'],
    ['unknown', 'Work'],
  ])('with %s chosen the tab stop is on %s alone', (selected, label) => {
    expect(picker(selected).tabStops()).toEqual([label]);
  });

  // From Work (index 0): the grid is 3 rows of 6, the last row Discovery (12) to Medication (17).
  it.each([
    [['ArrowRight'], 'Exercise'],
    [['ArrowLeft'], 'Work'],
    [['ArrowUp'], 'Work'],
    [['ArrowDown'], 'Self-care'],
    [['ArrowDown', 'ArrowDown'], 'Discovery'],
    [['ArrowDown', 'ArrowDown', 'ArrowDown'], 'Medication'],
    [['End'], 'Medication'],
    [['End', 'ArrowRight'], 'Medication'],
    [['End', 'ArrowUp'], 'Journal'],
    [['End', 'Home'], 'Work'],
  ])('keys %j move the focus to %s', async (keys, label) => {
    const { radios, focusedLabel, tabStops } = picker();
    radios()[0].focus();
    await press(...keys);
    expect(focusedLabel()).toBe(label);
    expect(tabStops()).toEqual([label]);
  });

  it('the keys move the focus only; choosing is a click, and clicking the chosen one clears', async () => {
    const { onChange, radios, view } = picker('work');
    radios()[0].focus();
    await press('ArrowRight', 'Enter');
    expect(onChange).not.toHaveBeenCalled();

    await fireEvent.click(radios()[1]);
    expect(onChange).toHaveBeenLastCalledWith('exercise');
    await view.rerender({ selected: 'exercise', onChange });
    await fireEvent.click(radios()[1]);
    expect(onChange).toHaveBeenLastCalledWith(null);
  });

  it.each([
    ['rest', true],
    ['selfcare', true],
    ['growth', true],
    ['work', false],
    ['social', false],
    [null, false],
  ])('choosing %s shows the restorative hint: %s', (selected, shown) => {
    picker(selected);
    expect(screen.queryByText(HINT) !== null).toBe(shown);
  });
});
