import { fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet, type ComponentProps } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import Button from './Button.svelte';
import Chip from './Chip.svelte';
import IconButton from './IconButton.svelte';
import Illustration from './Illustration.svelte';
import RadioButton from './RadioButton.svelte';
import TextInput from './TextInput.svelte';
import TipsBar from './TipsBar.svelte';
import Toggle from './Toggle.svelte';

describe('Button', () => {
  it.each([
    [{}, 'clay-button clay-button-md'],
    [{ variant: 'primary', size: 'sm' }, 'clay-button clay-button-primary clay-button-sm'],
    [
      { variant: 'ghost', pill: true },
      'clay-button clay-button-ghost clay-button-md !rounded-full',
    ],
    [
      { iconOnly: true, class: 'ml-2' },
      'clay-button clay-button-md aspect-square !p-2 justify-center ml-2',
    ],
  ] as [ComponentProps<typeof Button>, string][])('%o has the classes %s', (props, classes) => {
    render(Button, props);
    expect(screen.getByRole('button').className).toBe(classes);
  });

  it('is a plain button that passes other attributes and handlers on', async () => {
    const onclick = vi.fn();
    render(Button, { title: 'Save', onclick });
    const button = screen.getByRole('button');
    expect(button.getAttribute('type')).toBe('button');
    expect(button.title).toBe('Save');
    await fireEvent.click(button);
    expect(onclick).toHaveBeenCalledTimes(1);
  });
});

describe('IconButton', () => {
  const glyph = createRawSnippet(() => ({ render: () => '<span>×</span>' }));

  it.each([
    [{}, { title: 'Close', radius: '6px', fontSize: '', textHover: false }],
    [{ title: 'Shut' }, { title: 'Shut', radius: '6px', fontSize: '', textHover: false }],
    [
      { title: null, radius: 8, textSize: 20, hover: 'text' },
      { title: null, radius: '8px', fontSize: '20px', textHover: true },
    ],
  ] as [Partial<ComponentProps<typeof IconButton>>, { title: string | null; radius: string; fontSize: string; textHover: boolean }][])(
    '%o: tooltip, corners, glyph size and hover as told',
    async (props, expected) => {
      const onclick = vi.fn();
      render(IconButton, { label: 'Close', onclick, children: glyph, ...props });
      const button = screen.getByRole('button', { name: 'Close' });
      expect(button.getAttribute('title')).toBe(expected.title);
      expect(button.style.getPropertyValue('--icon-button-radius')).toBe(expected.radius);
      expect(button.style.fontSize).toBe(expected.fontSize);
      expect(button.classList.contains('text-hover')).toBe(expected.textHover);
      await fireEvent.click(button);
      expect(onclick).toHaveBeenCalledTimes(1);
    },
  );

  it.each([false, true])('disabled %s reaches the button', (disabled) => {
    render(IconButton, { label: 'Mark complete', onclick: () => {}, children: glyph, disabled });
    expect((screen.getByRole('button', { name: 'Mark complete' }) as HTMLButtonElement).disabled).toBe(disabled);
  });
});

describe('TextInput', () => {
  it('holds null for a cleared number field and the number otherwise', async () => {
    let value: string | number | null = 'a';
    const oninput = vi.fn();
    render(TextInput, {
      get value() {
        return value;
      },
      set value(next) {
        value = next;
      },
      type: 'number',
      oninput,
    });
    const input = screen.getByRole('spinbutton');
    await fireEvent.input(input, { target: { value: '7' } });
    expect(value).toBe(7);
    await fireEvent.input(input, { target: { value: '' } });
    expect(value).toBeNull();
    expect(oninput).toHaveBeenCalledTimes(2);
  });

  it('shows null as empty and draws the magnifier for search fields', () => {
    const { container } = render(TextInput, { type: 'search', value: null });
    const input = screen.getByRole('searchbox') as HTMLInputElement;
    expect(input.value).toBe('');
    expect(input.className).toBe('clay-input pl-9');
    expect(container.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('Toggle', () => {
  it('a click flips and sends click then change', async () => {
    const events: string[] = [];
    render(Toggle, {
      ariaLabel: 'Sound',
      onclick: () => events.push('click'),
      onchange: (checked: boolean) => events.push(`change:${checked}`),
    });
    const toggle = screen.getByRole('switch', { name: 'Sound' });
    await fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(toggle.className).toContain('ds-toggle--on');
    expect(events).toEqual(['click', 'change:true']);
  });

  it.each([' ', 'Enter'])('the key %j flips once and sends only change', async (key) => {
    const onclick = vi.fn();
    const onchange = vi.fn();
    render(Toggle, { checked: true, onclick, onchange });
    const toggle = screen.getByRole('switch');
    const notPrevented = await fireEvent.keyDown(toggle, { key });
    expect(notPrevented).toBe(false);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(onchange.mock.calls).toEqual([[false]]);
    expect(onclick).not.toHaveBeenCalled();
  });

  it('a disabled toggle ignores click, Space and Enter', async () => {
    const onchange = vi.fn();
    render(Toggle, { disabled: true, onchange });
    const toggle = screen.getByRole('switch');
    await fireEvent.click(toggle);
    await fireEvent.keyDown(toggle, { key: ' ' });
    await fireEvent.keyDown(toggle, { key: 'Enter' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(onchange).not.toHaveBeenCalled();
  });
});

describe('RadioButton', () => {
  it('selects its value into the group', async () => {
    let group = 'light';
    render(RadioButton, {
      get group() {
        return group;
      },
      set group(next) {
        group = next;
      },
      value: 'dark',
      name: 'theme',
      ariaLabel: 'Dark',
    });
    const radio = screen.getByRole('radio', { name: 'Dark' }) as HTMLInputElement;
    expect(radio.checked).toBe(false);
    expect(document.querySelector('.ds-radio--idle')).not.toBeNull();
    await fireEvent.click(radio);
    expect(group).toBe('dark');
  });

  it('shows itself selected while the group holds its value', () => {
    render(RadioButton, { group: 'dark', value: 'dark', ariaLabel: 'Dark' });
    expect((screen.getByRole('radio', { name: 'Dark' }) as HTMLInputElement).checked).toBe(true);
    expect(document.querySelector('.ds-radio--selected .ds-radio-dot')).not.toBeNull();
  });
});

describe('Chip', () => {
  it('composes its colour classes and shows the dot unless plain', () => {
    const { container, unmount } = render(Chip, { color: 'lilac', size: 'sm' });
    const chip = container.querySelector('.ds-chip') as HTMLElement;
    expect(chip.className).toMatch(/^ds-chip bg-lilac text-lilac-ink/);
    expect(chip.classList.contains('ds-chip--sm')).toBe(true);
    expect(chip.querySelector('.ds-chip-dot')).not.toBeNull();
    unmount();
    const plain = render(Chip, { plain: true });
    expect(plain.container.querySelector('.ds-chip-dot')).toBeNull();
  });
});

describe('Illustration', () => {
  it('renders nothing for a name that is not an icon', () => {
    const { container } = render(Illustration, { name: 'nope' });
    expect(container.querySelector('img, span')).toBeNull();
  });

  it('picks the rendering for its size', () => {
    render(Illustration, { name: 'wellness', size: 100, alt: 'Wellness' });
    const image = screen.getByRole('img', { name: 'Wellness' }) as HTMLImageElement;
    expect(image.getAttribute('src')).toBe('./icons/ui/wellness@128.png');
    expect(image.getAttribute('width')).toBe('100');
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(image.classList.contains('lw-illustration')).toBe(true);
  });

  it.each([
    [20, 'sz-24', 24],
    [28, 'sz-32', 32],
    [64, 'sz-32', 32],
  ])('a chip of size %i is %s with the %i-pixel file', (size, chipClass, imageSize) => {
    const { container } = render(Illustration, {
      name: 'acorn',
      size,
      chip: true,
      chipColor: 'butter',
      alt: 'Acorn',
    });
    const chip = container.querySelector('.lw-chip') as HTMLElement;
    expect(chip.classList.contains(chipClass)).toBe(true);
    expect(chip.classList.contains('butter')).toBe(true);
    const image = chip.querySelector('img') as HTMLImageElement;
    expect(image.getAttribute('src')).toBe(`./icons/gamification/acorn@${imageSize}.png`);
    expect(image.getAttribute('width')).toBe(String(imageSize));
  });
});

describe('TipsBar', () => {
  beforeEach(() => localStorage.clear());

  it('keeps passed tips passed across a re-creation', async () => {
    const first = render(TipsBar);
    expect(screen.getByText("Tap a task's title to edit it")).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss tip' }));
    expect(screen.getByText('Drag tasks onto the timeline to schedule them')).toBeTruthy();
    first.unmount();

    render(TipsBar);
    expect(screen.getByText('Drag tasks onto the timeline to schedule them')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('lumenwick-dismissed-tips') ?? '')).toEqual([
      'edit-click',
      'checkbox-dialog',
    ]);
  });

  it('drops "Next" on the last tip and disappears after it', async () => {
    localStorage.setItem(
      'lumenwick-dismissed-tips',
      JSON.stringify([
        'edit-click',
        'checkbox-dialog',
        'drag-schedule',
        'hover-actions',
        'quick-capture',
        'timeline-focus',
        'block-drag',
      ]),
    );
    const { container } = render(TipsBar);
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss tip' }));
    expect(container.querySelector('section')).toBeNull();
  });

  it.each([
    ['a hidden bar', () => localStorage.setItem('lumenwick-tips-hidden', 'true'), false],
    ['an unreadable list', () => localStorage.setItem('lumenwick-dismissed-tips', '{oops'), true],
  ])('with %s', (_case, prepare, shown) => {
    prepare();
    const { container } = render(TipsBar);
    expect(container.querySelector('section') !== null).toBe(shown);
  });

  it('"Hide tips" hides the bar for good', async () => {
    const first = render(TipsBar);
    await fireEvent.click(screen.getByRole('button', { name: 'Hide tips' }));
    expect(first.container.querySelector('section')).toBeNull();
    first.unmount();
    expect(render(TipsBar).container.querySelector('section')).toBeNull();
  });
});
