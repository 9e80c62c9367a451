import { defaultInvoker, type Invoker } from '../invoker';

/** The stored progression record as its JSON text, or null when none is stored. */
export function getProgression(call: Invoker = defaultInvoker): Promise<string | null> {
  return call<string | null>('get_progression');
}
