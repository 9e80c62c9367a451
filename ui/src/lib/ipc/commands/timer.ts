import { defaultInvoker, type Invoker } from '../invoker';

export interface FocusSessionRecord {
  id: string;
  taskId?: string | null;
  startedAt: string;
  endedAt?: string | null;
  targetDurationMinutes?: number | null;
  pausedDurationSeconds?: number | null;
  pointsEarned?: number | null;
  [key: string]: unknown;
}

export function getFocusSessions(call: Invoker = defaultInvoker): Promise<FocusSessionRecord[]> {
  return call<FocusSessionRecord[]>('get_focus_sessions');
}
