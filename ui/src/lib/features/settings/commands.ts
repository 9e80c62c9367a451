// The settings group's commands.
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { NotificationDiagnostics, Settings } from './types';

export function getSettings(call: Invoker = defaultInvoker): Promise<Settings> {
  return call<Settings>('get_settings');
}

export function updateSettings(settings: Settings, call: Invoker = defaultInvoker): Promise<Settings> {
  return call<Settings>('update_settings', { settings });
}

/** Sends a test notification and reports how the desktop delivers them. */
export function diagnoseNotifications(
  call: Invoker = defaultInvoker,
): Promise<NotificationDiagnostics> {
  return call<NotificationDiagnostics>('diagnose_notifications');
}
