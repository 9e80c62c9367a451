import { invoke } from './invoke';

/** The command call the wrappers go through; tests and pure builders may hand in their own. */
export type Invoker = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const defaultInvoker: Invoker = invoke;

/** A date range as the ranged reads take it: ten-character local dates. */
export interface DateRange {
  startDate: string;
  endDate: string;
}
