import { defaultInvoker, type Invoker } from '../invoker';

export type RecurringTaskRecord = { id: string } & Record<string, unknown>;

/** The recurring rules; inactive ones too when `activeOnly` is false. */
export function getRecurringTasks(
  activeOnly = true,
  call: Invoker = defaultInvoker,
): Promise<RecurringTaskRecord[]> {
  return call<RecurringTaskRecord[]>('get_recurring_tasks', { activeOnly });
}
