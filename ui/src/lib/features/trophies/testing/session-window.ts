// A fake back end's answers to the history's reads (the session list's window and totals, the
// calendar's tasks of a range) over whole lists, as the back end gives them: for page tests and
// the page shots.
import type { FocusSessionRecord } from '$lib/features/focus/commands';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { localDateOf, sessionMinutes, sessionsSince } from '../history';

type Args = Record<string, unknown> | undefined;

export function sessionWindowHandlers(list: () => FocusSessionRecord[] | Promise<FocusSessionRecord[]>) {
  const since = (args: Args) => (typeof args?.since === 'string' ? args.since : undefined);
  return {
    get_focus_sessions: async (args: Args) => {
      const all = await list();
      if (args?.since === undefined && args?.offset === undefined && args?.limit === undefined) return all;
      const shown = sessionsSince(all, since(args));
      const offset = typeof args?.offset === 'number' ? args.offset : 0;
      const limit = typeof args?.limit === 'number' ? args.limit : shown.length;
      return shown.slice(offset, offset + limit);
    },
    get_focus_session_totals: async (args: Args) => {
      const shown = sessionsSince(await list(), since(args));
      return { count: shown.length, focusMinutes: shown.reduce((sum, s) => sum + sessionMinutes(s), 0) };
    },
  };
}

export function scheduledTasksHandler(list: () => TaskRecord[]) {
  return (args: Args) => {
    const first = String(args?.startDate ?? '');
    const last = String(args?.endDate ?? '');
    return list().filter((t) => {
      const date = localDateOf(t.scheduledStart);
      return date !== null && date >= first && date <= last;
    });
  };
}
