import { describe, expect, it } from 'vitest';
import type { DoseLog, EffectivenessWindow } from '$lib/features/medication/commands';
import { clippedSegments, dayAxis, formatDuration, hourLabels, phaseSpans, timeLeft } from './timeline';

const local = (day: number, hour: number, minute = 0): Date => new Date(2026, 2, day, hour, minute);
const DEFAULT_TIMING = { onsetMinutes: 30, peakStartMinutes: 60, peakEndMinutes: 240, durationMinutes: 360 };
const XR = { onsetMinutes: 45, peakStartMinutes: 90, peakEndMinutes: 420, durationMinutes: 600 };
const STRATTERA = { onsetMinutes: 60, peakStartMinutes: 240, peakEndMinutes: 720, durationMinutes: 1440 };

const dose = (at: Date): DoseLog => ({
  id: 'd',
  medicationId: 'm',
  actualTime: at.toISOString(),
  skipped: false,
  createdAt: at.toISOString(),
});

// Percent of the 16-hour axis at a local hour and minute of 5 March.
const pct = (hour: number, minute = 0): number => ((hour - 6) * 60 + minute) / (16 * 60) * 100;

describe('phases clipped to the 06:00-22:00 axis', () => {
  const axis = dayAxis(local(5, 12));
  it.each([
    [
      'a dose at 09:00 lies wholly on the axis',
      local(5, 9),
      DEFAULT_TIMING,
      [
        ['pre_onset', pct(9), pct(9, 30)],
        ['ramping_up', pct(9, 30), pct(10)],
        ['peak', pct(10), pct(13)],
        ['winding_down', pct(13), pct(15)],
      ],
    ],
    [
      'a dose at 21:30 is cut at 22:00',
      local(5, 21, 30),
      XR,
      [
        ['pre_onset', pct(21, 30), 100],
      ],
    ],
    [
      'a dose at 20:00 the day before starts at 06:00 and ends at 20:00',
      local(4, 20),
      STRATTERA,
      [
        ['peak', 0, pct(8)],
        ['winding_down', pct(8), pct(20)],
      ],
    ],
    [
      'a dose at 04:00 with its peak before 06:00 keeps only what follows',
      local(5, 4),
      { onsetMinutes: 30, peakStartMinutes: 60, peakEndMinutes: 120, durationMinutes: 180 },
      [['winding_down', 0, pct(7)]],
    ],
    ['a dose that ended before 06:00 draws nothing', local(4, 12), DEFAULT_TIMING, []],
  ])('%s', (_name, takenAt, timing, expected) => {
    const segments = clippedSegments(phaseSpans(takenAt, timing), axis);
    expect(segments.map((s) => [s.phase, s.left, s.left + s.width])).toEqual(
      expected.map(([phase, from, to]) => [phase, expect.closeTo(from as number, 6), expect.closeTo(to as number, 6)]),
    );
  });

  it('a phase of no length draws nothing', () => {
    const segments = clippedSegments(
      phaseSpans(local(5, 9), { onsetMinutes: 0, peakStartMinutes: 60, peakEndMinutes: 60, durationMinutes: 120 }),
      axis,
    );
    expect(segments.map((s) => s.phase)).toEqual(['ramping_up', 'winding_down']);
  });
});

describe('time left in the current phase', () => {
  const takenAt = local(5, 9);
  it.each<[EffectivenessWindow, Date, string | null]>([
    ['pre_onset', local(5, 9, 10), '20m left'],
    ['ramping_up', local(5, 9, 30, ), '30m left'],
    ['peak', local(5, 10, 55), '2h 5m left'],
    ['peak', local(5, 12), '1h 0m left'],
    ['winding_down', local(5, 14, 0), '1h 0m left'],
    ['winding_down', new Date(local(5, 14, 59).getTime() + 30_000), '0m left'],
    ['winding_down', local(5, 15, 1), null],
    ['inactive', local(5, 16), null],
  ])('%s at %s: %s', (status, now, expected) => {
    expect(timeLeft(status, dose(takenAt), DEFAULT_TIMING, now)).toBe(expected);
  });

  it('shows nothing without a dose', () => {
    expect(timeLeft('peak', undefined, DEFAULT_TIMING, local(5, 10))).toBeNull();
  });
});

describe('labels', () => {
  it.each([
    [45, '45m'],
    [60, '1h'],
    [90, '1h 30m'],
    [240, '4h'],
    [1440, '24h'],
  ])('%i minutes read %s', (minutes, text) => {
    expect(formatDuration(minutes)).toBe(text);
  });

  it('names 17 hours in either clock', () => {
    const h24 = hourLabels(true);
    const h12 = hourLabels(false);
    expect([h24.length, h24[0], h24[16]]).toEqual([17, '6:00', '22:00']);
    expect(h12.slice(5, 8)).toEqual(['11a', '12p', '1p']);
    expect([h12[0], h12[16]]).toEqual(['6a', '10p']);
  });
});
