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
/** Whether this desktop answers idle-time queries, as the idle monitor found at its start. */
export type IdleDetectionStatus = 'available' | 'unavailable' | 'unknown';

export async function getIdleDetectionStatus(call: Invoker = defaultInvoker): Promise<IdleDetectionStatus> {
  const answer = await call<string>('get_idle_detection_status');
  return answer === 'available' || answer === 'unavailable' ? answer : 'unknown';
}

export function diagnoseNotifications(
  call: Invoker = defaultInvoker,
): Promise<NotificationDiagnostics> {
  return call<NotificationDiagnostics>('diagnose_notifications');
}
