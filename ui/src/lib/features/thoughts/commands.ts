import { defaultInvoker, type DateRange, type Invoker } from '$lib/ipc/invoker';

export type ThoughtTrapEntryRecord = { id: string } & Record<string, unknown>;

export type ThoughtTrapCategory = 'brain_dump' | 'win' | 'blocker' | 'reflection';

/** A journal entry as the back end answers it; absent optional values are left out. */
export interface ThoughtTrapEntry {
  id: string;
  content: string;
  category: ThoughtTrapCategory;
  moodScore?: number;
  tags: string[];
  focusSessionId?: string;
  promptUsed?: string;
  createdAt: string;
}

export interface CreateThoughtTrapEntryRequest {
  content: string;
  category?: ThoughtTrapCategory;
  moodScore?: number;
  tags?: string[];
  focusSessionId?: string;
  promptUsed?: string;
}

/** The entries of the range; all categories unless one is named. */
export function getThoughtTrapEntries(
  range: DateRange,
  category?: string,
  call: Invoker = defaultInvoker,
): Promise<ThoughtTrapEntryRecord[]> {
  return call<ThoughtTrapEntryRecord[]>('get_thought_trap_entries', { ...range, category });
}

export function createThoughtTrapEntry(
  request: CreateThoughtTrapEntryRequest,
  call: Invoker = defaultInvoker,
): Promise<unknown> {
  return call('create_thought_trap_entry', { request });
}

export function deleteThoughtTrapEntry(id: string, call: Invoker = defaultInvoker): Promise<unknown> {
  return call('delete_thought_trap_entry', { id });
}
