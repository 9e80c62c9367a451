// An AppContext for page tests: every operation a spy, every live value a store the test sets.
import { readable, writable } from 'svelte/store';
import { vi } from 'vitest';
import type { AppContext } from '$lib/context/app-context';

export function fakeContext(fields: Partial<AppContext> = {}): AppContext {
  const values: Partial<AppContext> = {
    selectedTask: readable(null),
    selectedTaskBlockColor: readable(null),
    selectedTaskBlockMultiplier: readable(1),
    activeSubtaskId: readable(null),
    activeSubtaskTitle: readable(null),
    activeSubtaskColorFromTag: readable(null),
    subtaskSessionMode: readable(false),
    subtaskQueue: readable([]),
    currentSubtaskIndex: readable(0),
    bannerTimerCopy: readable({ banner: '' }),
    completionInProgress: readable(false),
    displayBlocks: readable([]),
    runningSpan: readable(null),
    cascadeOffer: writable(null),
    currentTime: readable(new Date()),
    checkEncryption: () => Promise.resolve(true),
  };
  return new Proxy({ ...values, ...fields } as AppContext, {
    get(target, key: string | symbol) {
      // Not a thenable: an async helper may return the context.
      if (typeof key === 'symbol' || key === 'then') return undefined;
      if (!(key in target)) (target as unknown as Record<string, unknown>)[key] = vi.fn();
      return (target as unknown as Record<string, unknown>)[key];
    },
  });
}
