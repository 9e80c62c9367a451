import { registerCallback, unregisterCallback } from './bridge';

/**
 * A stream of messages from one long-running command (the updater's download). It is passed as
 * a command argument and travels as "__CHANNEL__:<callback id>"; the back end delivers every
 * message to that callback in order and releases it after the last one.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = registerCallback((message) => this.onmessage(message as T));
  }

  /** Stops delivery early, for a caller that gives up before the last message. */
  close(): void {
    unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
