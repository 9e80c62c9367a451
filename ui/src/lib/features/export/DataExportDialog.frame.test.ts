import { fireEvent, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { plugIn } from '$lib/frame/ports';
import { showTestRoot, useQuietTestRoots } from '$lib/app/testing/root';
import { exportOpenFor, exportPort } from './port';

useQuietTestRoots();

describe('the export dialog in the main frame', () => {
  it('opens by the context and clears its flag on close', async () => {
    const { root } = showTestRoot({ path: '/settings', adapt: (ports) => ({ ...ports, ...plugIn(ports, exportPort) }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('page content')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Export Data' })).toBeNull();
    root.context.setShowDataExportDialog(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('dialog', { name: 'Export Data' })).toBeTruthy();
    await fireEvent.click(screen.getByLabelText('Close'));
    expect(get(exportOpenFor(root.frame))).toBe(false);
    expect(screen.queryByRole('dialog', { name: 'Export Data' })).toBeNull();
  });
});
