// The countdown ring's geometry, colour and what it tells assistive technology.
export const PEACH = '#FFDAB9';
export const PINK = '#F7CAC9';
const LOW_SHARE = 0.1;
const PULSE_SHARE = 0.17;

export interface RingInput {
  percent: number;
  size: number;
  strokeWidth: number;
  showPulse: boolean;
  color: string | null;
}

export interface RingArc {
  radius: number;
  circumference: number;
  offset: number;
  color: string;
  pulsing: boolean;
  value: number;
  valueText: string;
}

export function ringArc({ percent, size, strokeWidth, showPulse, color }: RingInput): RingArc {
  const done = Number.isFinite(percent) ? Math.min(1, Math.max(0, percent)) : 0;
  const radius = Math.max(0, (size - strokeWidth) / 2);
  const circumference = 2 * Math.PI * radius;
  const remaining = 1 - done;
  return {
    radius,
    circumference,
    offset: circumference * (1 - done),
    color: color || (remaining > LOW_SHARE ? PEACH : PINK),
    pulsing: showPulse && remaining < PULSE_SHARE,
    value: Math.round(done * 100),
    valueText: done >= 1 ? 'complete' : `${Math.round(remaining * 100)}% remaining`,
  };
}
