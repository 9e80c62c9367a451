// Numbers read from records that may hold anything, and the averages the views show of them.

/** A figure of a record: absent, null or not a finite number reads as 0. */
export function count(x: unknown): number {
  return typeof x === 'number' && Number.isFinite(x) ? x : 0;
}

export const isFiniteNumber = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export const oneDecimal = (x: number): number => Math.round(x * 10) / 10;

/** The mean of the values; 0 for none. */
export const mean = (xs: readonly number[]): number =>
  xs.length === 0 ? 0 : xs.reduce((sum, x) => sum + x, 0) / xs.length;
