import { defaultInvoker, type Invoker } from './invoker';

/** The account key's recovery key, for the user to write down. */
export function exportRecoveryKey(call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('export_recovery_key');
}
