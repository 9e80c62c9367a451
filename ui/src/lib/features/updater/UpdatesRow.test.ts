import { render, screen } from '@testing-library/svelte';
import { writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { UpdaterStore } from './store';
import UpdatesRow from './UpdatesRow.svelte';

describe('UpdatesRow', () => {
  it.each<[boolean, string]>([
    [true, 'Last checked 15:26.'],
    [false, 'Last checked 3:26 PM.'],
  ])('writes the last check by the 24-hour setting (%s)', (use24Hour, text) => {
    const lastCheckedAt = new Date(2026, 2, 5, 15, 26).toISOString();
    const state = writable({ phase: 'idle', lastCheckedAt, manualResult: null, currentVersion: '1.0.0' });
    const store = { subscribe: state.subscribe, checkNow: () => {} } as unknown as UpdaterStore;
    render(UpdatesRow, { props: { store, use24Hour } });
    expect(screen.getByText(new RegExp(`^${text.replace('.', '\\.')}`))).toBeTruthy();
  });
});
