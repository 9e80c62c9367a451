// The root layout's controller: its state (runtime.ts), the start-up flow of the main window
// (start-up.ts), the reactions to back-end and window events and to sync results (events.ts) and
// the operations it offers to the pages (context-defaults.ts). Plain modules, so that every
// branch runs under test with a fake bridge, fake ports and fake timers.
import type { AppContext } from '$lib/context/app-context';
import { contextDefaults } from './context-defaults';
import { createEvents } from './events';
import { createRuntime, type RootDeps } from './runtime';
import { createStartUp } from './start-up';

export type { Listen, RootDeps, RootState, Timers } from './runtime';
export type { RootEvent } from './events';

export function createRoot(deps: RootDeps) {
  const rt = createRuntime(deps);
  const events = createEvents(rt);
  const startUp = createStartUp(rt, events);
  const context: AppContext = Object.assign(contextDefaults(rt, startUp), rt.handlers.context);

  function destroy(): void {
    startUp.stop();
    startUp.dropSyncCallback();
    events.removeListeners();
    for (const cleanup of rt.cleanups.splice(0)) cleanup();
    rt.handlers.destroy?.();
  }

  return {
    isMain: rt.isMain,
    state: rt.state,
    frame: rt.frame,
    context,
    /** Epoch milliseconds before which "notification-fallback" raises no toast. */
    fallbackToastsMutedUntil: events.fallbackToastsMutedUntil,
    start: startUp.start,
    destroy,
    initializeApp: startUp.initializeApp,
    checkEncryption: startUp.checkEncryption,
    enterAfterSignIn: startUp.enterAfterSignIn,
    completeEncryption: startUp.completeEncryption,
    triggerCapture: rt.triggerCapture,
    eventCount: events.count,
  };
}

export type RootController = ReturnType<typeof createRoot>;
