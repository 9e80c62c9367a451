// The page's notification permission. Loaded on demand by the pages that ask for it.
import { invoke } from '$lib/ipc/invoke';

function pageNotification(): typeof Notification | undefined {
  if (typeof window === 'undefined' || !('Notification' in window)) return undefined;
  return window.Notification;
}

export async function isPermissionGranted(): Promise<boolean> {
  const page = pageNotification();
  if (page && page.permission !== 'default') return page.permission === 'granted';
  return invoke<boolean>('plugin:notification|is_permission_granted');
}

/** The page's own request, answered by the notification plugin's page script. */
export async function requestPermission(): Promise<NotificationPermission> {
  const page = pageNotification();
  if (!page) return 'default';
  return page.requestPermission();
}
