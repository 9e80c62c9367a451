import type { Channel } from '../channel';
import { invoke } from '../invoke';

export interface UpdateRecord {
  version: string;
  body?: string | null;
  currentVersion?: string;
  date?: string | null;
  rid: number;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function checkForUpdate(): Promise<UpdateRecord | null> {
  return invoke<UpdateRecord | null>('plugin:updater|check', {});
}

export function downloadAndInstall(rid: number, onEvent: Channel<DownloadEvent>): Promise<null> {
  return invoke<null>('plugin:updater|download_and_install', { onEvent, rid });
}

export function restartApp(): Promise<null> {
  return invoke<null>('plugin:process|restart');
}
