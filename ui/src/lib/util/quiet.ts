// A prompt that opens on its own (the check-in) must never take a click or key meant for what
// was under the pointer: it waits for a moment without input first.

/** The input that says the user is busy with the page. */
const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'] as const;

export interface QuietTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface QuietGateDeps {
  target?: EventTarget;
  /** How long without input counts as a quiet moment. */
  quietMs?: number;
  now?: () => number;
  timers?: QuietTimers;
}

export interface QuietGate {
  /** Resolves once no input has come for the quiet time (at once when none came lately). */
  wait(): Promise<void>;
  destroy(): void;
}

export const QUIET_MS = 1500;

export function createQuietGate(deps: QuietGateDeps = {}): QuietGate {
  const target = deps.target ?? (typeof window === 'undefined' ? undefined : window);
  const quietMs = deps.quietMs ?? QUIET_MS;
  const now = deps.now ?? (() => Date.now());
  const timers: QuietTimers = deps.timers ?? {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  let lastInput = Number.NEGATIVE_INFINITY;
  const pending = new Set<unknown>();

  const onInput = (): void => {
    lastInput = now();
  };
  for (const type of INPUT_EVENTS)
    target?.addEventListener(type, onInput, { capture: true, passive: true });

  function wait(): Promise<void> {
    return new Promise((resolve) => {
      const look = (): void => {
        const left = lastInput + quietMs - now();
        if (left <= 0) {
          resolve();
          return;
        }
        const handle = timers.setTimeout(() => {
          pending.delete(handle);
          look();
        }, left);
        pending.add(handle);
      };
      look();
    });
  }

  return {
    wait,
    destroy() {
      for (const type of INPUT_EVENTS) target?.removeEventListener(type, onInput, { capture: true });
      for (const handle of pending) timers.clearTimeout(handle);
      pending.clear();
    },
  };
}
