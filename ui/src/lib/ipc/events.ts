import { registerCallback, unregisterCallback } from './bridge';
import { invoke } from './invoke';

export type IpcEventTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string };

export interface AppEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: AppEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** A window label, or a target record used as it is; without it, every event arrives. */
  target?: string | IpcEventTarget;
}

function toTarget(target: string | IpcEventTarget | undefined): IpcEventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

export async function listen<T>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const handlerId = registerCallback((record) => handler(record as AppEvent<T>));
  const eventId = await invoke<number>('plugin:event|listen', {
    event,
    target: toTarget(options.target),
    handler: handlerId,
  });
  return async () => {
    unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** Sends the event to every listener of every window and of the back end. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

export async function emitTo(
  target: string | IpcEventTarget,
  event: string,
  payload?: unknown,
): Promise<void> {
  await invoke('plugin:event|emit_to', { target: toTarget(target), event, payload });
}

/** Sends the event to both windows in turn; a window that fails does not stop the other. */
export async function broadcastToWindows(event: string, payload: unknown = {}): Promise<void> {
  for (const label of ['main', 'quick-access']) {
    try {
      await emitTo(label, event, payload);
    } catch {
      // The other window still gets its copy.
    }
  }
}
