import { defaultInvoker, type DateRange, type Invoker } from '../invoker';

export type ThoughtTrapEntryRecord = { id: string } & Record<string, unknown>;

/** The entries of the range; all categories unless one is named. */
export function getThoughtTrapEntries(
  range: DateRange,
  category?: string,
  call: Invoker = defaultInvoker,
): Promise<ThoughtTrapEntryRecord[]> {
  return call<ThoughtTrapEntryRecord[]>('get_thought_trap_entries', { ...range, category });
}
