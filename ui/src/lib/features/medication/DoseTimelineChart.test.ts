import { render, screen, within } from '@testing-library/svelte';
import { readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MedicationWithWindow } from '$lib/features/medication/commands';
import DoseTimelineChart from './DoseTimelineChart.svelte';
import { dose, local, medication, pct, placeOf } from './testing/records';

function show(medications: MedicationWithWindow[], now: Date, props: Record<string, unknown> = {}) {
  let at = now;
  const clock = (): Date => at;
  render(DoseTimelineChart, { medications, clock, settings: readable({ use24HourTime: false }), ...props });
  return { setNow: (next: Date) => (at = next) };
}

const bar = () => screen.getByTestId('chart-bar');
const phases = () => [...bar().querySelectorAll('[data-phase]')];

beforeEach(() => vi.useFakeTimers({ now: local(5, 12) }));
afterEach(() => vi.useRealTimers());

describe('DoseTimelineChart', () => {
  it('draws a dose at 21:30 up to 22:00 and nothing after, with its marker', () => {
    const xr = medication({
      onsetMinutes: 45, peakStartMinutes: 90, peakEndMinutes: 420, durationMinutes: 600,
      windowStatus: 'pre_onset', lastDose: dose('med', local(5, 21, 30)),
    });
    show([xr], local(5, 21, 40));
    expect(phases().map((p) => p.getAttribute('data-phase'))).toEqual(['pre_onset']);
    const [from, to] = placeOf(phases()[0]);
    expect([from, to]).toEqual([expect.closeTo(pct(21, 30), 6), expect.closeTo(100, 6)]);
    expect(phases()[0].getAttribute('title')).toBe('Kicking in');
    const marker = within(bar()).getByTestId('dose-marker');
    expect(placeOf(marker)[0]).toBeCloseTo(pct(21, 30), 6);
    expect(marker.getAttribute('title')).toBe('Dose taken at 9:30 PM');
    expect(screen.getByTestId('chart-status').textContent).toBe('Kicking in');
  });

  it("draws yesterday's 20:00 dose from 06:00 to 20:00 today, without a marker", () => {
    const strattera = medication({
      onsetMinutes: 60, peakStartMinutes: 240, peakEndMinutes: 720, durationMinutes: 1440,
      windowStatus: 'winding_down', lastDose: dose('med', local(4, 20)),
    });
    show([strattera], local(5, 10));
    const drawn = phases().map(placeOf);
    expect(drawn[0][0]).toBeCloseTo(0, 6);
    expect(drawn.at(-1)![1]).toBeCloseTo(pct(20), 6);
    expect(within(bar()).queryByTestId('dose-marker')).toBeNull();
    expect(screen.getByTestId('chart-status').textContent).toBe('Wearing off');
  });

  it('leaves the bar of a dose that has run out empty', () => {
    show([medication({ lastDose: dose('med', local(5, 6)) })], local(5, 13));
    expect(phases()).toEqual([]);
    expect(within(bar()).queryByTestId('dose-marker')).toBeNull();
    expect(screen.getByTestId('chart-status').textContent).toBe('Not active');
  });

  it.each([
    [local(5, 5, 30), false],
    [local(5, 6), true],
    [local(5, 22), true],
    [local(5, 22, 1), false],
  ])('at %s the now-line is drawn: %s', (now, drawn) => {
    show([medication()], now);
    expect(within(bar()).queryByTestId('now-line') !== null).toBe(drawn);
  });

  it('moves the now-line each minute', async () => {
    const { setNow } = show([medication()], local(5, 5, 59, ));
    expect(within(bar()).queryByTestId('now-line')).toBeNull();
    setNow(local(5, 6, 0));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(within(bar()).queryByTestId('now-line')).not.toBeNull();
  });

  it('names the hours in the user clock and shows the legend', () => {
    show([medication()], local(5, 12));
    const hours = [...screen.getByTestId('chart-hours').children].map((e) => e.textContent);
    expect(hours.length).toBe(17);
    expect([hours[0], hours[6], hours[16]]).toEqual(['6a', '12p', '10p']);
    expect(screen.getByTestId('chart-legend').textContent).toContain('Building up');
  });

  it.each([
    // the hours row's width in CSS pixels, the hours left labelled
    [600, ['6a', '7a', '8a', '9a', '10a', '11a', '12p', '1p', '2p', '3p', '4p', '5p', '6p', '7p', '8p', '9p', '10p']],
    [400, ['6a', '8a', '10a', '12p', '2p', '4p', '6p', '8p', '10p']],
    [200, ['6a', '10a', '2p', '6p', '10p']],
  ])('labels fewer hours where %d px would run them together, both ends kept', (width, labelled) => {
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(width);
    show([medication()], local(5, 12));
    const shown = [...screen.getByTestId('chart-hours').children].filter((e) => !e.classList.contains('invisible'));
    expect(shown.map((e) => e.textContent)).toEqual(labelled);
    vi.restoreAllMocks();
  });

  it('says so when there are no medications', () => {
    show([], local(5, 12));
    expect(screen.getByTestId('dose-timeline-chart').textContent).toContain('No medications tracked');
    expect(screen.queryByTestId('chart-legend')).toBeNull();
  });
});
