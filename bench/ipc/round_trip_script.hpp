#pragma once

// The page-side timing of a round trip, shared by the program's bench and the bare echo so that
// both are timed the same way.

namespace lumenwick::bench {

// A JavaScript expression: an async function of (call, warmup, calls, pause) that awaits
// `call()` warmup + calls times in turn and resolves to {samples, back_to_back, step, ...}, each
// sample one timed call's duration in ms, or to {error} when the page clock cannot be read. With
// a pause (ms), each timed call waits that long after the last answer, so that the program is
// idle when it comes, as when a page calls now and then.
//
// WebKit coarsens performance.now() (to 1 ms in a page that is not cross-origin isolated), far
// above the figures measured. So each timed call starts on a tick edge of the page's clock, and
// its end is placed inside its tick by spinning on to the next edge: the spins that takes, over
// the spins of a whole tick, is the share of the tick still left. The spin rate drifts with the
// machine's load and clock speed, so a whole tick is counted after every call and the rate is
// the median of the last few; a spin the scheduler cuts into only makes a sample longer. When
// the clock is fine already, its readings are used as they are.
//
// Tick lengths are compared with a tolerance: the clock's readings are floating point and may
// carry jitter, so a tick rarely measures exactly the step.
//
// A back-to-back run of the same number of calls, timed as one span, gives a mean that needs no
// interpolation, as a check. It comes out somewhat lower: there each call follows the last at
// once, while a timed call follows a pause of a tick, as a page's calls mostly do.
inline constexpr const char* kRoundTripFunction = R"js(async (call, warmup, calls, pause = 0) => {
  // Spins until the clock moves on from `from`: the new reading and the spins it took.
  const next_tick = (from) => {
    let spins = 0;
    let now;
    while ((now = performance.now()) === from) ++spins;
    return [now, spins];
  };
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const idle = () => new Promise((resolve) => setTimeout(resolve, pause));
  let answer;
  for (let i = 0; i < warmup; ++i) answer = await call();
  const span_start = performance.now();
  for (let i = 0; i < calls; ++i) await call();
  const back_to_back = (performance.now() - span_start) / calls;

  // The clock's step: the median move of 21, which a descheduled spin or a jittered reading
  // does not shift.
  let [start] = next_tick(performance.now());
  const moves = [];
  for (let i = 0; i < 21; ++i) {
    const [edge] = next_tick(start);
    moves.push(edge - start);
    start = edge;
  }
  const step = median(moves);
  const samples = new Array(calls);
  if (step <= 0.02) {
    for (let i = 0; i < calls; ++i) {
      if (pause > 0) await idle();
      start = performance.now();
      answer = await call();
      samples[i] = performance.now() - start;
    }
    return {samples, answer, back_to_back, step};
  }

  // A tick counts as whole when it lasted one step, give or take half of one; a longer one
  // skipped an edge (the thread was descheduled) and its spins say nothing of the rate.
  const whole_tick = (from) => {
    const [edge, spins] = next_tick(from);
    return [edge, Math.abs(edge - from - step) < step / 2 ? spins : null];
  };
  const recent = [];
  const count_tick = (from) => {
    const [edge, spins] = whole_tick(from);
    if (spins !== null) {
      recent.push(spins);
      if (recent.length > 9) recent.shift();
    }
    return edge;
  };
  for (let tries = 0; recent.length < 9; ++tries) {
    if (tries === 1000) return {error: `no whole tick of ${step} ms in 1000`};
    start = count_tick(start);
  }
  const rates = [];
  for (let i = 0; i < calls; ++i) {
    // After the pause, on a tick edge again with the rate counted afresh.
    if (pause > 0) {
      await idle();
      start = count_tick(next_tick(performance.now())[0]);
    }
    const begin = start;
    answer = await call();
    const seen = performance.now();
    const [edge, spins] = next_tick(seen);
    start = count_tick(edge);
    const rate = median(recent);
    rates.push(rate);
    samples[i] = seen - begin + step * (1 - Math.min(spins / rate, 1));
  }
  return {samples, answer, back_to_back, step, rate_low: Math.min(...rates),
          rate_high: Math.max(...rates)};
})js";

}  // namespace lumenwick::bench
