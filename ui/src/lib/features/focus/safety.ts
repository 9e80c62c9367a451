// The idle-timeout and cap-multiplier sliders' ranges, applied again to what a slider reports.
export const IDLE_MINUTES = Object.freeze({ min: 5, max: 60, step: 5 });
export const CAP_MULTIPLIER = Object.freeze({ min: 1.5, max: 5, step: 0.5 });

function onScale(value: number, { min, max, step }: { min: number; max: number; step: number }): number {
  if (!Number.isFinite(value)) return min;
  const stepped = min + Math.round((value - min) / step) * step;
  return Math.min(max, Math.max(min, stepped));
}

export const idleMinutesOf = (raw: string): number => onScale(Number.parseInt(raw, 10), IDLE_MINUTES);
export const capMultiplierOf = (raw: string): number => onScale(Number.parseFloat(raw), CAP_MULTIPLIER);
