// The one place that touches the bridge object the window shell injects before the page runs.

export type BridgeCallback = (payload: unknown) => void;

/**
 * With `failure`, a failed call rejects with what it makes of the back end's text, kind and code
 * (undefined where there is none); without it, with the text alone.
 */
export interface InvokeOptions {
  failure?: (message: string, kind?: string, code?: number) => unknown;
}

export interface IpcBridge {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  registerCallback(fn: BridgeCallback, once?: boolean): number;
  unregisterCallback(id: number): void;
  readonly label: string;
}

declare global {
  interface Window {
    __LUMENWICK_IPC__?: IpcBridge;
  }
}

const MISSING = 'IPC bridge is not available';

function bridge(): IpcBridge {
  const found = typeof window === 'undefined' ? undefined : window.__LUMENWICK_IPC__;
  if (!found) throw new Error(MISSING);
  return found;
}

export function bridgeInvoke(
  cmd: string,
  args: Record<string, unknown>,
  options?: InvokeOptions,
): Promise<unknown> {
  try {
    return bridge().invoke(cmd, args, options);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function registerCallback(fn: BridgeCallback, once = false): number {
  return bridge().registerCallback(fn, once);
}

export function unregisterCallback(id: number): void {
  bridge().unregisterCallback(id);
}

/** Which of the two windows this page runs in. */
export type WindowRole = 'main' | 'quick-access';

/** The window this page runs in, from the bridge's label; "main" where no bridge is injected. */
export function windowRole(): WindowRole {
  const label = typeof window === 'undefined' ? undefined : window.__LUMENWICK_IPC__?.label;
  return label === 'quick-access' ? 'quick-access' : 'main';
}
