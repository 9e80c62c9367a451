import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

/** The stored progression record as its JSON text, or null when none is stored. */
export function getProgression(call: Invoker = defaultInvoker): Promise<string | null> {
  return call<string | null>('get_progression');
}

/** Stores the whole record, `data` being its JSON text. */
export function saveProgression(data: string, call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('save_progression', { data });
}
