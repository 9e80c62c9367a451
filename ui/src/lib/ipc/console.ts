import { listen, type UnlistenFn } from './events';

export interface LogRecord {
  level: number;
  message: string;
}

// Escape or CSI introducer, intermediates, an optional parameter list and a final character.
const CONTROL_SEQUENCE = /[\u001b\u009b][[()#;?]*(?:\d{1,4}(?:;\d{0,4})*)?[0-9A-ORZcf-nqry=><]/g;

export function stripControlSequences(text: string): string {
  return text.replace(CONTROL_SEQUENCE, '');
}

/** Writes one forwarded back-end log record to the console at its level. */
export function writeLogRecord(record: LogRecord): void {
  const message = stripControlSequences(record.message);
  switch (record.level) {
    case 1:
      console.log(message);
      break;
    case 2:
      console.debug(message);
      break;
    case 3:
      console.info(message);
      break;
    case 4:
      console.warn(message);
      break;
    case 5:
      console.error(message);
      break;
    default:
      throw new Error(`unknown log level ${record.level}`);
  }
}

/** Forwards the back end's log records to the console for the life of the window. */
export function attachConsole(): Promise<UnlistenFn> {
  return listen<LogRecord>('log://log', (event) => writeLogRecord(event.payload));
}
