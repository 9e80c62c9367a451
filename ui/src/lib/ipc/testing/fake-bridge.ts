// An in-page stand-in for the window shell's bridge: it answers commands from handlers,
// records what a real bridge would send, and routes events between the listeners of its window
// the way the shell's event plugin does. Framework-free, so it can also be bundled into a page.
import type { BridgeCallback, InvokeOptions, IpcBridge } from '../bridge';
import type { IpcEventTarget } from '../events';
import { FakeBackend, type CommandHandler, type RecordedCall } from './fake-backend';

export type { CommandHandler, RecordedCall };

export interface FakeBridgeOptions {
  label?: string;
  handlers?: Record<string, CommandHandler>;
}

interface Listener {
  id: number;
  event: string;
  target: IpcEventTarget;
  handler: number;
}

export class FakeBridge implements IpcBridge {
  readonly label: string;
  private readonly backend: FakeBackend;
  private readonly callbacks = new Map<number, { fn: BridgeCallback; once: boolean }>();
  private readonly listeners: Listener[] = [];
  private nextCallbackId = 1;
  private nextEventId = 1;

  constructor(options: FakeBridgeOptions = {}) {
    this.label = options.label ?? 'main';
    this.backend = new FakeBackend(options.handlers);
  }

  /** Everything sent, in order; the frame's fake ports add their own calls here. */
  get calls(): RecordedCall[] {
    return this.backend.calls;
  }

  /** Sets (or replaces) the answer of one command. */
  handle(cmd: string, handler: CommandHandler): this {
    this.backend.handle(cmd, handler);
    return this;
  }

  /**
   * A handler's thrown value is the failure, as the back end's text is. A call made with
   * `failure` gets what it makes of that text, or of the message, kind and code of a thrown
   * `{message, kind, code}` (an IpcError among them), as the real bridge gives them; a thrown
   * Error stays as it is, a failure of the page's own.
   */
  invoke(cmd: string, args: unknown = {}, options?: InvokeOptions): Promise<unknown> {
    const make = options?.failure;
    return this.backend.send(cmd, args, this.eventPlugin(cmd), make && ((e) => failed(make, e)));
  }

  registerCallback(fn: BridgeCallback, once = false): number {
    const id = this.nextCallbackId++;
    this.callbacks.set(id, { fn, once });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** The argument objects sent with one command, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.backend.callsOf(cmd);
  }

  /** Delivers a message to a registered callback, as the back end does for channels. */
  deliver(callbackId: number, payload: unknown): void {
    const entry = this.callbacks.get(callbackId);
    if (!entry) return;
    if (entry.once) this.callbacks.delete(callbackId);
    entry.fn(JSON.parse(JSON.stringify(payload ?? null)));
  }

  /** Sends an event from the back end to this window; a listener's exception is rethrown. */
  emitEvent(event: string, payload: unknown = null, to: IpcEventTarget = { kind: 'Any' }): void {
    const failures: unknown[] = [];
    this.route(event, payload, to, failures);
    if (failures.length > 0) throw failures[0];
  }

  /** Events this window's listeners currently wait for. */
  listenedEvents(): string[] {
    return this.listeners.map((listener) => listener.event);
  }

  install(): this {
    window.__LUMENWICK_IPC__ = this;
    return this;
  }

  static uninstall(): void {
    delete window.__LUMENWICK_IPC__;
  }

  private route(event: string, payload: unknown, to: IpcEventTarget, failures: unknown[]): void {
    for (const listener of [...this.listeners]) {
      if (listener.event !== event || !this.reaches(listener, to)) continue;
      try {
        this.deliver(listener.handler, { event, id: listener.id, payload });
      } catch (e) {
        failures.push(e);
      }
    }
  }

  private reaches(listener: Listener, to: IpcEventTarget): boolean {
    if (to.kind === 'Any') return true;
    if (listener.target.kind === 'AnyLabel') return listener.target.label === to.label;
    return to.label === this.label;
  }

  private eventPlugin(cmd: string): CommandHandler | undefined {
    switch (cmd) {
      case 'plugin:event|listen':
        return (args) => {
          const id = this.nextEventId++;
          this.listeners.push({
            id,
            event: String(args.event),
            target: args.target as IpcEventTarget,
            handler: Number(args.handler),
          });
          return id;
        };
      case 'plugin:event|unlisten':
        return (args) => {
          const at = this.listeners.findIndex(
            (listener) => listener.id === args.eventId && listener.event === args.event,
          );
          if (at >= 0) this.listeners.splice(at, 1);
          return null;
        };
      case 'plugin:event|emit':
        return (args) => this.routeQuietly(args, { kind: 'Any' });
      case 'plugin:event|emit_to':
        return (args) => this.routeQuietly(args, args.target as IpcEventTarget);
      default:
        return undefined;
    }
  }

  // A listener's failure stays in the page, as with the real bridge; it never fails the emit.
  private routeQuietly(args: Record<string, unknown>, to: IpcEventTarget): null {
    const failures: unknown[] = [];
    this.route(String(args.event), args.payload ?? null, to, failures);
    for (const failure of failures) console.error(failure);
    return null;
  }
}

// The real bridge's failure of a call made with `failure`; an Error stays the page's own.
function failed(make: NonNullable<InvokeOptions['failure']>, e: unknown): unknown {
  if (e instanceof Error) return e;
  if (e === null || typeof e !== 'object' || typeof (e as { message?: unknown }).message !== 'string') {
    return make(String(e));
  }
  const { message, kind, code } = e as { message: string; kind?: unknown; code?: unknown };
  return make(
    message,
    typeof kind === 'string' ? kind : undefined,
    typeof code === 'number' ? code : undefined,
  );
}

/** Installs a fresh fake bridge as the page's bridge. */
export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  return new FakeBridge(options).install();
}
