import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

export type UserStatsRecord = Record<string, unknown>;

export function getUserStats(call: Invoker = defaultInvoker): Promise<UserStatsRecord> {
  return call<UserStatsRecord>('get_user_stats');
}
