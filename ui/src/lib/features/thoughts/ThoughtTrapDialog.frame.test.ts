// The dialog as the main frame hosts it: what opens it and which session it follows.
import { fireEvent, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import type { Settings } from '$lib/features/settings/types';
import type { RootController } from '$lib/frame/root';
import { showTestRoot, useQuietTestRoots } from '$lib/app/testing/root';
import type { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { plugIn } from '$lib/frame/ports';
import { thoughtsPort } from './port';
import { thoughtTrapFor } from './prompt';

let bridge: FakeBridge;
let root: RootController;

const settle = () => vi.advanceTimersByTimeAsync(0);
const dialog = () => screen.queryByRole('dialog', { name: 'Thought Trap' });

async function show(settings: Partial<Settings>) {
  ({ bridge, root } = showTestRoot({
    settings,
    handlers: {
      create_thought_trap_entry: ({ request }) => ({
        id: 'e1', tags: [], createdAt: '2026-03-05T08:00:00Z', ...(request as object),
      }),
    },
    adapt: (ports) => ({ ...ports, ...plugIn(ports, thoughtsPort) }),
  }));
  await settle();
}

useQuietTestRoots();

describe('the hosted thought-trap dialog', () => {
  it.each([
    [false, false],
    [true, true],
  ])('"show-thought-trap" with the journal on %s shows the dialog: %s', async (enabled, shown) => {
    await show({ thoughtTrapEnabled: enabled });
    bridge.emitEvent('show-thought-trap', null);
    await settle();
    expect(!!dialog()).toBe(shown);
  });

  it('a session held by a completion makes a manual opening post-session until the dialog closes', async () => {
    await show({ thoughtTrapEnabled: true, thoughtTrapAutoPrompt: false });
    // What the completion flow's first step leaves behind (see the focus port's tests).
    thoughtTrapFor(root.frame).sessionId.set('s1');
    root.context.setShowThoughtTrapPrompt(true);
    await settle();
    expect(screen.getByText('Post-session')).toBeTruthy();
    await fireEvent.input(screen.getByRole('textbox', { name: 'Thought' }), { target: { value: 'Good run' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(bridge.callsOf('create_thought_trap_entry')[0].request).toMatchObject({
      content: 'Good run',
      focusSessionId: 's1',
    });
    // The save closed it, and closing let the session go.
    expect(dialog()).toBeNull();
    root.context.setShowThoughtTrapPrompt(true);
    await settle();
    expect(dialog()).not.toBeNull();
    expect(screen.queryByText('Post-session')).toBeNull();
  });
});
