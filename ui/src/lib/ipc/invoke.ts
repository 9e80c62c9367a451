import { bridgeInvoke } from './bridge';

/** What kind of failure the back end reported beside its text. */
export type ErrorKind =
  | 'database_busy'
  | 'database'
  | 'not_signed_in'
  | 'unauthorized'
  | 'forbidden'
  | 'not_found'
  | 'conflict'
  | 'invalid_input'
  | 'limit'
  | 'server'
  | 'network'
  | 'cancelled'
  | 'not_ready'
  | 'unverified'
  | 'write_denied';

/**
 * A failed command whose failure the back end named: `message` is its text, unchanged, `kind`
 * what failed and `code` SQLite's code or the HTTP status (null when there is none). It reads as
 * its text wherever it is made one. Not an Error: code that tells the back end's answers from
 * the page's own failures by `instanceof Error` keeps telling them apart.
 */
export class IpcError {
  readonly name = 'IpcError';

  constructor(
    readonly message: string,
    readonly kind: ErrorKind | null = null,
    readonly code: number | null = null,
  ) {}

  toString(): string {
    return this.message;
  }
}

const KINDS: ReadonlySet<string> = new Set<ErrorKind>([
  'database_busy',
  'database',
  'not_signed_in',
  'unauthorized',
  'forbidden',
  'not_found',
  'conflict',
  'invalid_input',
  'limit',
  'server',
  'network',
  'cancelled',
  'not_ready',
  'unverified',
  'write_denied',
]);

/**
 * A failure as the bridge reports it: an IpcError when the back end gave a kind or a code, else
 * the text alone, as every failure read before kinds were sent. A kind this page does not know
 * counts as none.
 */
export function bridgeFailure(message: string, kind?: string, code?: number): IpcError | string {
  const known = kind !== undefined && KINDS.has(kind) ? (kind as ErrorKind) : null;
  const number = typeof code === 'number' ? code : null;
  if (known === null && number === null) return message;
  return new IpcError(message, known, number);
}

/**
 * Calls a back-end command. Keys whose value is undefined are not sent (the bridge posts JSON
 * text); null is sent as null. Rejects with the back end's text, as an IpcError when the back
 * end named the failure's kind or code.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridgeInvoke(cmd, args, { failure: bridgeFailure }) as Promise<T>;
}

/** The kind of a rejection, null for one that carries none (a bare text, a local failure). */
export function errorKind(e: unknown): ErrorKind | null {
  return e instanceof IpcError ? e.kind : null;
}

/** The code beside a rejection (the HTTP status, SQLite's code), null when there is none. */
export function errorCode(e: unknown): number | null {
  return e instanceof IpcError ? e.code : null;
}

/** The text of a rejection: an error's message, else the value itself as text. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** What a command answers while the back end is still opening the store it needs. */
export const NOT_READY_TEXT = 'Lumenwick is still starting; try again in a moment';

/** True for the back end's "still starting" answer: nothing failed, the user can retry. */
export function isNotReady(e: unknown): boolean {
  return errorKind(e) === 'not_ready';
}

/**
 * True for a failure on a damaged database file (SQLite's corrupt and not-a-database codes): every
 * later change fails alike, and the back end's text for it is already plain.
 */
export function isDatabaseDamaged(e: unknown): boolean {
  const primary = (errorCode(e) ?? 0) & 0xff;
  return errorKind(e) === 'database' && (primary === 11 || primary === 26);
}
