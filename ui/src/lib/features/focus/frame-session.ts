// The window's focus session as the frame runs on it: read at start-up and after a sync, a session
// left from an earlier day ended, and this device's dropped when another device runs the same task.
import { get, type Readable } from 'svelte/store';
import type { FocusSession, TimerState } from '$lib/frame/ports';
import { logicalDate } from '$lib/util/time';

/** What the rules use of the timer store. */
export interface SessionTimer extends Readable<TimerState> {
  loadCurrentSession(force?: boolean): Promise<void>;
  end(): Promise<unknown>;
  clearLocalSession(): void;
  discardLocal(): Promise<unknown>;
  readAutoEndedNote(): Promise<unknown>;
  isSessionActive: Readable<boolean>;
}

/** The other device's session; its `load` keeps the last one read when it fails. */
export interface OtherDevice extends Readable<{ taskId?: string | null } | null> {
  load(): Promise<void>;
}

export function frameSession(timer: SessionTimer, other: OtherDevice): FocusSession {
  return {
    subscribe: timer.subscribe,
    isSessionActive: timer.isSessionActive,
    loadCurrentSession: (force) => timer.loadCurrentSession(force),
    readAutoEndedNote: () => timer.readAutoEndedNote(),
    async endIfFromEarlierDay(now) {
      const session = get(timer).session;
      if (session?.startedAt && logicalDate(new Date(session.startedAt)) !== logicalDate(now)) {
        console.log('[Init] Ending stale session from previous day:', session.id, 'started:', session.startedAt);
        await timer.end();
      }
    },
    async settleWithOtherDevice() {
      await other.load().catch(() => {});
      const remote = get(other);
      const local = get(timer).session;
      if (get(timer.isSessionActive) && remote && local && local.taskId === remote.taskId) {
        console.log('[SyncComplete] Duplicate session detected, local and remote for same task. Discarding local.');
        await timer.discardLocal().catch(() => {});
        timer.clearLocalSession();
        await timer.loadCurrentSession(true);
      } else if (!get(timer.isSessionActive) && remote) {
        console.log('[SyncComplete] Triggering loadCurrentSession for remote mirror');
        await timer.loadCurrentSession(true);
      }
    },
  };
}
