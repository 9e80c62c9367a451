import { render, screen } from '@testing-library/svelte';
import { readable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { AppContext } from './app-context';
import ContextHost from './testing/ContextHost.svelte';

describe('AppContext', () => {
  it('reaches the pages below the layout that set it', () => {
    const appContext = { subtaskSessionMode: readable(true) } as unknown as AppContext;
    render(ContextHost, { appContext });
    expect(screen.getByText('subtasks')).toBeTruthy();
  });

  it('fails plainly when no layout set it', () => {
    expect(() => render(ContextHost, {})).toThrow('AppContext missing. Ensure +layout sets it.');
  });
});
