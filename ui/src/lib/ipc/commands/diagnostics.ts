import type { NotificationDiagnostics } from '$lib/types/diagnostics';
import { invoke } from '../invoke';

export function diagnoseNotifications(): Promise<NotificationDiagnostics> {
  return invoke<NotificationDiagnostics>('diagnose_notifications');
}
