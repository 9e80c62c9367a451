// The note the start-up leaves about a session of an earlier day it ended: read defensively,
// since it comes from the key-value store as the back end passed it through.
export const MAX_ADJUSTED_MINUTES = 1440;
const MAX_TITLE = 200;

export interface AutoEndedNote {
  sessionId: string | null;
  taskTitle: string;
  loggedMinutes: number;
  restorative: boolean;
}

export function readAutoEndedNote(value: unknown): AutoEndedNote {
  const note = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const minutes = typeof note.loggedMinutes === 'number' ? note.loggedMinutes : Number.NaN;
  return {
    sessionId: typeof note.sessionId === 'string' && note.sessionId !== '' ? note.sessionId : null,
    taskTitle: typeof note.taskTitle === 'string' ? note.taskTitle.slice(0, MAX_TITLE) : '',
    loggedMinutes: Number.isFinite(minutes) ? clampAdjusted(minutes) : 0,
    restorative: note.categoryClass === 'restorative',
  };
}

/** "{h}h {m}m" from one hour, else "{m}m". */
export function formatLoggedMinutes(minutes: number): string {
  const whole = Math.max(0, Math.round(minutes));
  return whole >= 60 ? `${Math.floor(whole / 60)}h ${whole % 60}m` : `${whole}m`;
}

export function noteText(note: AutoEndedNote): string {
  const logged = formatLoggedMinutes(note.loggedMinutes);
  return note.restorative
    ? `Logged ${logged} of ${note.taskTitle}. Rest counts.`
    : `Your ${note.taskTitle} timer kept going. Logged ${logged} of focus.`;
}

export function clampAdjusted(minutes: number): number {
  return Math.min(MAX_ADJUSTED_MINUTES, Math.max(0, Math.round(minutes)));
}
