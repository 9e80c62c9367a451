// The data export's own command; the data comes from the ordinary read commands.
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

/** Asks for a file name and writes the text there; false when the user cancelled. */
export function exportSaveFile(
  suggestedName: string,
  content: string,
  call: Invoker = defaultInvoker,
): Promise<string | boolean> {
  // The path written, or false when the user cancelled.
  return call<string | boolean>('export_save_file', { suggestedName, content });
}
