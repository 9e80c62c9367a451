import { render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import CircularProgress from './CircularProgress.svelte';
import { PEACH, PINK, ringArc } from './ring';

const base = { percent: 0, size: 120, strokeWidth: 8, showPulse: false, color: null };

describe('ringArc', () => {
  it.each([
    // percent, value, value text
    [0, 0, '100% remaining'],
    [0.5, 50, '50% remaining'],
    [0.333, 33, '67% remaining'],
    [1, 100, 'complete'],
    [1.4, 100, 'complete'],
    [-0.2, 0, '100% remaining'],
    [Number.NaN, 0, '100% remaining'],
  ])('percent %s reads %s, "%s"', (percent, value, valueText) => {
    expect(ringArc({ ...base, percent })).toMatchObject({ value, valueText });
  });

  it('the radius leaves room for the stroke and the offset is the share still to run', () => {
    const arc = ringArc({ ...base, percent: 0.25, size: 140, strokeWidth: 8 });
    expect(arc.radius).toBe(66);
    expect(arc.circumference).toBeCloseTo(2 * Math.PI * 66);
    expect(arc.offset).toBeCloseTo(arc.circumference * 0.75);
  });

  it.each([
    // percent, show pulse, colour, arc colour, pulsing
    [0.89, false, null, PEACH, false],
    [0.91, false, null, PINK, false],
    [0.91, false, '#123456', '#123456', false],
    [0.82, true, null, PEACH, false],
    [0.84, true, null, PEACH, true],
    [0.84, false, null, PEACH, false],
  ])('at %s (pulse %s, colour %s) the arc is %s, pulsing %s', (percent, showPulse, color, arcColor, pulsing) => {
    expect(ringArc({ ...base, percent, showPulse, color })).toMatchObject({ color: arcColor, pulsing });
  });
});

describe('CircularProgress', () => {
  it('is a progress bar with its value and value text', () => {
    render(CircularProgress, { percent: 0.5 });
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('50');
    expect(bar.getAttribute('aria-valuetext')).toBe('50% remaining');
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(bar.getAttribute('aria-label')).toBe('Session progress');
  });

  it('a full ring reads complete', () => {
    render(CircularProgress, { percent: 1, size: 160, strokeWidth: 10 });
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuetext')).toBe('complete');
    expect(screen.getByTestId('ring-arc').getAttribute('r')).toBe('75');
  });
});
