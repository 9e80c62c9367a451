import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notifications } from './store';
import ToastContainer from './ToastContainer.svelte';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  notifications.dismissAll();
  vi.restoreAllMocks();
});

describe('ToastContainer', () => {
  it('shows nothing without toasts', () => {
    const { container } = render(ToastContainer);
    expect(container.querySelector('.fixed')).toBeNull();
  });

  it('stacks the newest at the bottom and announces errors assertively', async () => {
    render(ToastContainer);
    notifications.success('Saved');
    notifications.error('save setting', 'disk full');
    notifications.info('Synced');
    await tick();

    const toasts = [...document.querySelectorAll('[role="alert"], [role="status"]')];
    expect(toasts.map((t) => t.textContent?.trim())).toEqual([
      'Saved',
      "Couldn't save setting: disk full",
      'Synced',
    ]);
    const error = screen.getByRole('alert');
    expect(error.getAttribute('aria-live')).toBe('assertive');
    expect(error.className).toContain('bg-pink');
    expect(error.className).toContain('text-pink-ink');
    expect(screen.getAllByRole('status').map((t) => t.getAttribute('aria-live'))).toEqual([
      'polite',
      'polite',
    ]);
  });

  it('dismisses a toast by its button', async () => {
    render(ToastContainer);
    notifications.warning('Offline');
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('Offline')).toBeNull();
  });
});
