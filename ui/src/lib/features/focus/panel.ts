// The rules the focus views share: what the time left means and how a finish is logged.
import { formatRemaining } from '$lib/features/focus/store';

/** From this much over the plan, finishing asks how much to log. */
export const OVERRUN_ASK_SECONDS = 15 * 60;
/** With more than this left, finishing asks whether the task was done early. */
export const STOP_EARLY_SECONDS = 60;
/** The last seconds in which "+5m" is offered. */
export const URGENT_SECONDS = 30;
/** Under this the running ring pulses. */
export const PULSE_SECONDS = 60;
export const EXTEND_MINUTES = 5;

export interface SessionClock {
  hasSession: boolean;
  remainingSeconds: number;
  elapsedSeconds: number;
  targetDurationSeconds: number;
}

export const isTimeUp = (c: SessionClock): boolean => c.hasSession && c.remainingSeconds === 0;

export const overrunSeconds = (c: SessionClock): number =>
  c.hasSession ? Math.max(0, c.elapsedSeconds - c.targetDurationSeconds) : 0;

export const isUrgent = (c: SessionClock): boolean =>
  c.hasSession && (c.remainingSeconds <= URGENT_SECONDS || isTimeUp(c));

/** "+m:ss" (from one hour "+h:mm:ss"). */
export const overrunText = (seconds: number): string => `+${formatRemaining(seconds)}`;

export type FinishOutcome = 'complete' | 'ask-overrun' | 'ask-stop-early';

export function finishOutcome(c: SessionClock): FinishOutcome {
  if (isTimeUp(c)) return overrunSeconds(c) < OVERRUN_ASK_SECONDS ? 'complete' : 'ask-overrun';
  return c.remainingSeconds > STOP_EARLY_SECONDS ? 'ask-stop-early' : 'complete';
}

/** Only the digits of what was typed; a value that is not above 0 keeps the previous one. */
export function typedMinutes(typed: string, previous: number): number {
  const digits = typed.replace(/\D/g, '');
  const value = digits === '' ? 0 : Number.parseInt(digits, 10);
  return Number.isFinite(value) && value > 0 ? value : previous;
}

/** The window event that the back end's focus-mode shortcut turns into. */
export const TOGGLE_FULLSCREEN_EVENT = 'lw-toggle-focus-fullscreen';
