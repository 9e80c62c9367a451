import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { createOnboarding, ONBOARDING_KEY } from './store';

function memory(initial: string | null = null) {
  const data = new Map<string, string>();
  if (initial !== null) data.set(ONBOARDING_KEY, initial);
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  };
}

describe('onboarding', () => {
  it.each([
    [null, true],
    ['false', true],
    ['true', false],
  ])('with the key %j the wizard opens: %s', (stored, open) => {
    const store = createOnboarding(memory(stored));
    expect(get(store)).toEqual({
      completed: !open,
      currentStep: 'welcome-theme',
      isOpen: open,
    });
  });

  it('steps forward and back within the three steps', () => {
    const store = createOnboarding(memory());
    const steps: string[] = [];
    store.currentStep.subscribe((step) => steps.push(step));
    store.prevStep();
    store.nextStep();
    store.nextStep();
    store.nextStep();
    store.prevStep();
    expect(steps.filter((s, i) => s !== steps[i - 1])).toEqual([
      'welcome-theme',
      'preferences',
      'complete',
      'preferences',
    ]);
  });

  it.each(['complete', 'skip'] as const)('%s remembers the wizard as done and closes it', (how) => {
    const storage = memory();
    const store = createOnboarding(storage);
    store[how]();
    expect(storage.data.get(ONBOARDING_KEY)).toBe('true');
    expect(get(store)).toEqual({ completed: true, currentStep: 'complete', isOpen: false });

    store.open();
    expect(get(store)).toEqual({ completed: true, currentStep: 'welcome-theme', isOpen: true });
  });
});
