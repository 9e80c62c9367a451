import { derived, writable, type Readable } from 'svelte/store';
import { isDatabaseDamaged, isNotReady, NOT_READY_TEXT } from '$lib/ipc/invoke';

export type ToastType = 'error' | 'info' | 'success' | 'warning';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  /** The caller's action phrase; error toasts only. */
  action?: string;
  /** Stays until the user dismisses it. */
  sticky?: boolean;
}

export interface NotificationState {
  notifications: Toast[];
}

const LIFETIME_MS: Record<ToastType, number> = {
  error: 4000,
  warning: 4000,
  info: 3000,
  success: 3000,
};

export interface NotificationStore extends Readable<NotificationState> {
  /** The toasts alone, oldest first. */
  list: Readable<Toast[]>;
  /**
   * "Couldn't {action}…"; the back end's "still starting" answer is shown as it is instead. A
   * damaged database is told once, in the back end's own words, and stays until dismissed: every
   * later action would fail the same way.
   */
  error(action: string, error?: unknown): string;
  /** An error toast whose text is given whole, for the few that do not read "Couldn't {action}". */
  errorText(message: string): string;
  info(message: string): string;
  success(message: string): string;
  warning(message: string): string;
  dismiss(id: string): void;
  dismissAll(): void;
}

function detailOf(error: unknown): string {
  if (error === undefined || error === null) return '';
  return error instanceof Error ? error.message : String(error);
}

export function createNotifications(): NotificationStore {
  const state = writable<NotificationState>({ notifications: [] });
  let counter = 0;

  let damagedToast: string | null = null;

  function add(type: ToastType, message: string, action?: string, sticky = false): string {
    counter += 1;
    const id = `notification-${counter}`;
    const toast: Toast = { id, type, message };
    if (action !== undefined) toast.action = action;
    if (sticky) toast.sticky = true;
    state.update((s) => ({ notifications: [...s.notifications, toast] }));
    // Not cancelled by dismiss: a timer for a toast that is already gone changes nothing.
    if (!sticky) setTimeout(() => dismiss(id), LIFETIME_MS[type]);
    return id;
  }

  function dismiss(id: string): void {
    state.update((s) =>
      s.notifications.some((t) => t.id === id)
        ? { notifications: s.notifications.filter((t) => t.id !== id) }
        : s,
    );
  }

  return {
    subscribe: state.subscribe,
    list: derived(state, (s) => s.notifications),
    error(action, error) {
      // Not a failure: the back end is still opening its stores, and says so in its own words.
      if (isNotReady(error)) return add('info', NOT_READY_TEXT);
      console.error(`[Notification] ${action}:`, error);
      if (isDatabaseDamaged(error)) {
        damagedToast ??= add('error', detailOf(error), undefined, true);
        return damagedToast;
      }
      const detail = detailOf(error);
      const message = detail ? `Couldn't ${action}: ${detail}` : `Couldn't ${action}. Try again?`;
      return add('error', message, action);
    },
    errorText: (message) => add('error', message),
    info: (message) => add('info', message),
    success: (message) => add('success', message),
    warning: (message) => add('warning', message),
    dismiss,
    dismissAll: () => state.set({ notifications: [] }),
  };
}

export const notifications = createNotifications();
