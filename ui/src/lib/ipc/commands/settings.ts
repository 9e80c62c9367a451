import type { Settings } from '$lib/types/settings';
import { invoke } from '../invoke';

export function getSettings(): Promise<Settings> {
  return invoke<Settings>('get_settings');
}

export function updateSettings(settings: Settings): Promise<Settings> {
  return invoke<Settings>('update_settings', { settings });
}

/** Asks for a file name and writes the text there; false when the user cancelled. */
export function exportSaveFile(suggestedName: string, content: string): Promise<boolean> {
  return invoke<boolean>('export_save_file', { suggestedName, content });
}
