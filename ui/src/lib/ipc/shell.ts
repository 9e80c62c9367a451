import { invoke } from './invoke';

/** Opens a web or "mailto:" address in the desktop's default handler. */
export async function openExternal(url: string): Promise<void> {
  try {
    await invoke('plugin:shell|open', { path: url });
  } catch (e) {
    console.error('Failed to open external URL:', e);
  }
}
