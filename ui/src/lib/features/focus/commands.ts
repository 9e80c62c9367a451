import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

export type AutoPauseReason = 'idle' | 'max_duration' | 'stale';

export interface PauseInterval {
  start: string;
  end: string | null;
}

export interface FocusSessionRecord {
  id: string;
  taskId?: string | null;
  startedAt: string;
  endedAt?: string | null;
  pausedDurationSeconds?: number | null;
  pointsEarned?: number | null;
  isPaused?: boolean;
  pausedAt?: string | null;
  targetDurationMinutes?: number | null;
  elapsedOffsetSeconds?: number | null;
  autoPausedAt?: string | null;
  autoPauseReason?: AutoPauseReason | null;
  deviceId?: string | null;
  deviceName?: string | null;
  pauseIntervals?: { start: string; end?: string | null }[];
  taskTitle?: string | null;
  [key: string]: unknown;
}

/** The freshness verdict on the session held by this device. */
export interface SessionValidation {
  isStale: boolean;
  staleReason: AutoPauseReason | null;
  elapsedHours: number;
  targetHours: number;
  shouldShowRecovery: boolean;
}

/** A session that runs on another device of the account, as the server reports it. */
export interface RemoteActiveSession {
  sessionId?: string | null;
  deviceId?: string | null;
  deviceName?: string | null;
  startedAt?: string | null;
  taskId?: string | null;
  updatedAt?: string | null;
  isStale?: boolean | null;
  isPaused?: boolean | null;
  pauseIntervals?: { start: string; end?: string | null }[] | null;
  targetDurationMinutes?: number | null;
  elapsedOffsetSeconds?: number | null;
  pausedDurationSeconds?: number | null;
}

/** The server's reply to a takeover, passed through with its own keys. */
export interface TakeoverResponse {
  success: boolean;
  session_id?: string | null;
  transferred_from?: string | null;
  message: string;
}

export function startFocusSession(
  args: { taskId: string; durationMinutes?: number; elapsedOffsetSeconds?: number },
  call: Invoker = defaultInvoker,
): Promise<FocusSessionRecord> {
  return call<FocusSessionRecord>('start_focus_session', { ...args });
}

export function pauseSession(call: Invoker = defaultInvoker): Promise<FocusSessionRecord> {
  return call<FocusSessionRecord>('pause_session');
}

export function resumeSession(call: Invoker = defaultInvoker): Promise<FocusSessionRecord> {
  return call<FocusSessionRecord>('resume_session');
}

export function savePauseIntervals(
  intervals: PauseInterval[],
  call: Invoker = defaultInvoker,
): Promise<unknown> {
  return call('save_pause_intervals', { intervals });
}

export function heartbeatSession(call: Invoker = defaultInvoker): Promise<unknown> {
  return call('heartbeat_session');
}

export function endSession(call: Invoker = defaultInvoker): Promise<FocusSessionRecord> {
  return call<FocusSessionRecord>('end_session');
}

export function endSessionWithDuration(
  actualMinutes: number,
  call: Invoker = defaultInvoker,
): Promise<FocusSessionRecord> {
  return call<FocusSessionRecord>('end_session_with_duration', { actualMinutes });
}

export function adjustSessionDuration(
  sessionId: string,
  actualMinutes: number,
  call: Invoker = defaultInvoker,
): Promise<unknown> {
  return call('adjust_session_duration', { sessionId, actualMinutes });
}

export function updateSessionDuration(
  newDurationMinutes: number,
  call: Invoker = defaultInvoker,
): Promise<unknown> {
  return call('update_session_duration', { newDurationMinutes });
}

export function getFocusSessions(call: Invoker = defaultInvoker): Promise<FocusSessionRecord[]> {
  return call<FocusSessionRecord[]>('get_focus_sessions');
}

/** A window of the ended sessions: begun at or after `since` (all without it), newest first. */
export interface SessionWindow {
  since?: string;
  offset?: number;
  limit?: number;
}

export function getFocusSessionsWindow(
  window: SessionWindow,
  call: Invoker = defaultInvoker,
): Promise<FocusSessionRecord[]> {
  return call<FocusSessionRecord[]>('get_focus_sessions', { ...window });
}

/** The count and focus minutes of the sessions a window with this `since` holds, every page. */
export interface SessionTotals {
  count: number;
  focusMinutes: number;
}

export function getFocusSessionTotals(since: string | undefined, call: Invoker = defaultInvoker): Promise<SessionTotals> {
  return call<SessionTotals>('get_focus_session_totals', since === undefined ? {} : { since });
}

/** What the badges count over every ended session, counted by the back end. */
export interface SessionHabits {
  early: boolean;
  night: boolean;
  restCount: number;
  creativeMinutes: number;
  daysActive: number;
}

export function getSessionHabits(call: Invoker = defaultInvoker): Promise<SessionHabits> {
  return call<SessionHabits>('get_session_habits');
}

export function validateSessionFreshness(
  call: Invoker = defaultInvoker,
): Promise<SessionValidation | null> {
  return call<SessionValidation | null>('validate_session_freshness');
}

export function clearAutoPause(call: Invoker = defaultInvoker): Promise<unknown> {
  return call('clear_auto_pause');
}

export function acknowledgeAutoEndedNote(call: Invoker = defaultInvoker): Promise<unknown> {
  return call('acknowledge_auto_ended_note');
}

export function getCurrentSession(call: Invoker = defaultInvoker): Promise<FocusSessionRecord | null> {
  return call<FocusSessionRecord | null>('get_current_session');
}

export function takeoverSession(call: Invoker = defaultInvoker): Promise<TakeoverResponse> {
  return call<TakeoverResponse>('takeover_session');
}

export function clearRemoteSession(call: Invoker = defaultInvoker): Promise<unknown> {
  return call('clear_remote_session');
}

export function getRemoteActiveSession(
  call: Invoker = defaultInvoker,
): Promise<RemoteActiveSession | null> {
  return call<RemoteActiveSession | null>('get_remote_active_session');
}

/** The note about a session the back end ended on its own, or null. */
export function getAutoEndedNote(call: Invoker = defaultInvoker): Promise<unknown> {
  return call<unknown>('get_auto_ended_note');
}

export function clearLocalActiveSession(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('clear_local_active_session');
}

export function discardSession(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('discard_session');
}
