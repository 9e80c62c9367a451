// Where a dose stands on the day: its phases, their place on the 06:00-22:00 axis both views
// draw, the time left in the current phase and the labels each view gives them.
import type { DoseLog, EffectivenessWindow, MedicationProfile } from '$lib/features/medication/commands';

export type Phase = Exclude<EffectivenessWindow, 'inactive'>;

export const PHASES: readonly Phase[] = ['pre_onset', 'ramping_up', 'peak', 'winding_down'];

const MINUTE_MS = 60_000;
const AXIS_START_HOUR = 6;
const AXIS_END_HOUR = 22;

type Timing = Pick<MedicationProfile, 'onsetMinutes' | 'peakStartMinutes' | 'peakEndMinutes' | 'durationMinutes'>;

export interface PhaseSpan {
  phase: Phase;
  from: Date;
  to: Date;
}

/** The four phases of a dose taken at `takenAt`, bounded by the profile's minutes. */
export function phaseSpans(takenAt: Date, timing: Timing): PhaseSpan[] {
  const at = (minutes: number): Date => new Date(takenAt.getTime() + minutes * MINUTE_MS);
  const bounds = [0, timing.onsetMinutes, timing.peakStartMinutes, timing.peakEndMinutes, timing.durationMinutes];
  return PHASES.map((phase, i) => ({ phase, from: at(bounds[i]), to: at(bounds[i + 1]) }));
}

/** When the dose has worn off: its time plus the profile's duration. */
export function doseEnd(dose: DoseLog, timing: Timing): Date {
  return new Date(Date.parse(dose.actualTime) + timing.durationMinutes * MINUTE_MS);
}

export interface DayAxis {
  start: Date;
  end: Date;
}

/** Today's axis of `now`: 06:00 to 22:00 local time. */
export function dayAxis(now: Date): DayAxis {
  const day = (hour: number): Date => new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour);
  return { start: day(AXIS_START_HOUR), end: day(AXIS_END_HOUR) };
}

/** The place of an instant on the axis in percent; outside 0-100 when off the axis. */
export function axisPercent(at: Date, axis: DayAxis): number {
  return ((at.getTime() - axis.start.getTime()) / (axis.end.getTime() - axis.start.getTime())) * 100;
}

export function onAxis(percent: number): boolean {
  return percent >= 0 && percent <= 100;
}

export interface Segment {
  phase: Phase;
  left: number;
  width: number;
}

/** The phases clipped to the axis; a phase with nothing left on it is dropped. */
export function clippedSegments(spans: PhaseSpan[], axis: DayAxis): Segment[] {
  const segments: Segment[] = [];
  for (const { phase, from, to } of spans) {
    const start = Math.max(from.getTime(), axis.start.getTime());
    const end = Math.min(to.getTime(), axis.end.getTime());
    const left = axisPercent(new Date(start), axis);
    const width = axisPercent(new Date(end), axis) - left;
    if (width > 0) segments.push({ phase, left, width });
  }
  return segments;
}

export interface DoseBar {
  segments: Segment[];
  /** The dose's place on the axis; null when it was taken before or after it. */
  marker: number | null;
  takenAt: Date;
}

/** How a medication's last dose is drawn on the axis; null without a dose. */
export function doseBar(dose: DoseLog | undefined, timing: Timing, axis: DayAxis): DoseBar | null {
  if (!dose) return null;
  const takenAt = new Date(dose.actualTime);
  const marker = axisPercent(takenAt, axis);
  return {
    segments: clippedSegments(phaseSpans(takenAt, timing), axis),
    marker: onAxis(marker) ? marker : null,
    takenAt,
  };
}

/** The time left in the current phase, "2h 5m left" or "40m left"; null when there is none. */
export function timeLeft(
  status: EffectivenessWindow,
  dose: DoseLog | undefined,
  timing: Timing,
  now: Date,
): string | null {
  if (status === 'inactive' || !dose) return null;
  const span = phaseSpans(new Date(dose.actualTime), timing).find((s) => s.phase === status);
  if (!span) return null;
  const left = span.to.getTime() - now.getTime();
  if (Number.isNaN(left) || left < 0) return null;
  const minutes = Math.floor(left / MINUTE_MS);
  const hours = Math.floor(minutes / 60);
  return hours >= 1 ? `${hours}h ${minutes % 60}m left` : `${minutes}m left`;
}

/** Minutes as the manager shows them: "45m", "4h", "1h 30m". */
export function formatDuration(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest > 0 ? `${hours}h ${rest}m` : `${hours}h`;
}

export const CHART_STATUS_LABELS: Record<EffectivenessWindow, string> = {
  pre_onset: 'Kicking in',
  ramping_up: 'Building up',
  peak: 'Peak effectiveness',
  winding_down: 'Wearing off',
  inactive: 'Not active',
};

export const CHART_PHASE_LABELS: Record<Phase, string> = {
  pre_onset: 'Kicking in',
  ramping_up: 'Building',
  peak: 'Peak',
  winding_down: 'Winding down',
};

export const WIDGET_LABELS: Record<EffectivenessWindow, string> = {
  pre_onset: 'Kicking in',
  ramping_up: 'Building',
  peak: 'Peak',
  winding_down: 'Wearing off',
  inactive: 'Not active',
};

export const CHART_LEGEND: Record<Phase, string> = {
  pre_onset: 'Kicking in',
  ramping_up: 'Building up',
  peak: 'Peak',
  winding_down: 'Wearing off',
};

export const WIDGET_LEGEND: Record<Phase, string> = {
  pre_onset: 'Kicking in',
  ramping_up: 'Building',
  peak: 'Peak',
  winding_down: 'Wearing off',
};

/** The segment colours, one per phase. */
export const PHASE_CLASSES: Record<Phase, string> = {
  pre_onset: 'bg-blue-300 dark:bg-blue-400',
  ramping_up: 'bg-teal-300 dark:bg-teal-600',
  peak: 'bg-green-500 dark:bg-green-500',
  winding_down: 'bg-amber-300 dark:bg-amber-600',
};

/** The chart's hour labels, 06 to 22: "6:00" … "22:00", or "6a" … "12p" … "10p". */
export function hourLabels(use24Hour: boolean): string[] {
  const labels: string[] = [];
  for (let hour = AXIS_START_HOUR; hour <= AXIS_END_HOUR; hour++) {
    if (use24Hour) labels.push(`${hour}:00`);
    else if (hour < 12) labels.push(`${hour}a`);
    else labels.push(`${hour === 12 ? 12 : hour - 12}p`);
  }
  return labels;
}
