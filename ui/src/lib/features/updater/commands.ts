// The shell plugins the update check calls.
import type { Channel } from '$lib/ipc/channel';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { DownloadEvent, UpdateRecord } from './types';

export function appVersion(call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('plugin:app|version');
}

export function checkForUpdate(call: Invoker = defaultInvoker): Promise<UpdateRecord | null> {
  return call<UpdateRecord | null>('plugin:updater|check', {});
}

export function downloadAndInstall(
  rid: number,
  onEvent: Channel<DownloadEvent>,
  call: Invoker = defaultInvoker,
): Promise<null> {
  return call<null>('plugin:updater|download_and_install', { onEvent, rid });
}

export function restartApp(call: Invoker = defaultInvoker): Promise<null> {
  return call<null>('plugin:process|restart');
}
