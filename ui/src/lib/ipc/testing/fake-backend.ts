// The back end as a store or component test meets it through an `Invoker`: commands answered
// from handlers, and the calls recorded as the bridge would send them. Framework-free, so the
// fake bridge answers its commands with one of these.
import type { Invoker } from '../invoker';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one command; a thrown value or a rejection becomes the command's error. */
export type CommandHandler = (args: Record<string, unknown>) => unknown;

export class FakeBackend {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, CommandHandler>();

  constructor(handlers: Record<string, CommandHandler> = {}) {
    for (const [cmd, handler] of Object.entries(handlers)) this.handle(cmd, handler);
  }

  /** Sets (or replaces) the answer of one command. */
  handle(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** The argument objects sent with one command, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  /**
   * Sends one command; `fallback` answers the commands no handler was set for, and `failure`
   * turns a failure into what the call rejects with, without changing when anything settles.
   */
  send(
    cmd: string,
    args: unknown,
    fallback?: CommandHandler,
    failure?: (e: unknown) => unknown,
  ): Promise<unknown> {
    // The bridge posts JSON text: undefined values vanish, null stays, toJSON applies.
    const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ cmd, args: sent });
    const handler = this.handlers.get(cmd) ?? fallback;
    if (!handler) {
      const missing = `command ${cmd} not found`;
      return Promise.reject(failure ? failure(missing) : missing);
    }
    if (!failure) return new Promise((resolve) => resolve(handler(sent)));
    return new Promise((resolve, reject) => {
      const fail = (e: unknown) => reject(failure(e));
      try {
        const answer = handler(sent);
        if (isThenable(answer)) {
          // Taken on the step resolve(answer) would take it.
          queueMicrotask(() => answer.then(resolve, fail));
        } else {
          resolve(answer);
        }
      } catch (e) {
        fail(e);
      }
    });
  }

  /** The call to hand to a store's `invoke` or a component's `call`. */
  readonly invoke: Invoker = <T>(cmd: string, args?: Record<string, unknown>) =>
    this.send(cmd, args) as Promise<T>;
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return (
    value !== null &&
    (typeof value === 'object' || typeof value === 'function') &&
    typeof (value as { then?: unknown }).then === 'function'
  );
}

/** A fake back end answering from the given handlers. */
export function fakeBackend(handlers: Record<string, CommandHandler> = {}): FakeBackend {
  return new FakeBackend(handlers);
}
