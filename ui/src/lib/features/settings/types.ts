export type { CustomBlockType, Settings } from '$lib/ipc/records';

/** What the back end found out about desktop notifications; absent keys were not determined. */
export interface NotificationDiagnostics {
  platform: string;
  delivery_method: string;
  test_result: boolean;
  error_message: string | null;
  notify_send_path?: string;
  dbus_session?: string;
  gnome_banners_enabled?: boolean;
  gnome_dnd_enabled?: boolean;
}
