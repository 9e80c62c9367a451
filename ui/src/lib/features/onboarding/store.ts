import { derived, writable, type Readable } from 'svelte/store';
import { defaultStorage, type KeyStorage } from '$lib/util/storage';

export const ONBOARDING_STEPS = ['welcome-theme', 'preferences', 'complete'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export const ONBOARDING_KEY = 'lumenwick-onboarding-complete';

export interface OnboardingState {
  completed: boolean;
  currentStep: OnboardingStep;
  isOpen: boolean;
}

export interface OnboardingStore extends Readable<OnboardingState> {
  isOpen: Readable<boolean>;
  currentStep: Readable<OnboardingStep>;
  open(): void;
  nextStep(): void;
  prevStep(): void;
  complete(): void;
  skip(): void;
}

/** The first-start wizard's state; it opens by itself until it was completed or skipped. */
export function createOnboarding(storage: KeyStorage | null = defaultStorage()): OnboardingStore {
  let done = false;
  try {
    done = storage?.getItem(ONBOARDING_KEY) === 'true';
  } catch {
    // Unreadable storage: treat as a first start.
  }
  const state = writable<OnboardingState>({
    completed: done,
    currentStep: 'welcome-theme',
    isOpen: !done,
  });

  function move(by: 1 | -1): void {
    state.update((s) => {
      const at = ONBOARDING_STEPS.indexOf(s.currentStep) + by;
      const step = ONBOARDING_STEPS[Math.min(Math.max(at, 0), ONBOARDING_STEPS.length - 1)];
      return { ...s, currentStep: step };
    });
  }

  function complete(): void {
    try {
      storage?.setItem(ONBOARDING_KEY, 'true');
    } catch {
      // Closed for this page all the same.
    }
    state.set({ completed: true, currentStep: 'complete', isOpen: false });
  }

  return {
    subscribe: state.subscribe,
    isOpen: derived(state, (s) => s.isOpen),
    currentStep: derived(state, (s) => s.currentStep),
    open: () => state.update((s) => ({ ...s, isOpen: true, currentStep: 'welcome-theme' })),
    nextStep: () => move(1),
    prevStep: () => move(-1),
    complete,
    skip: complete,
  };
}

export const onboarding = createOnboarding();
