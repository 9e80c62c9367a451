#pragma once

// A page script that adds an element of the interface's looping spin, as the pages use it, and
// answers how the engine runs it: {reduce: the reduced-motion query, ms: its length, runs: its
// iteration count, width: the view's CSS width}. The element goes again.

namespace lumenwick::test {

inline constexpr const char* kSpinProbe =
    "const e = document.createElement('div');"
    "e.className = 'animate-spin';"
    "document.body.appendChild(e);"
    "const s = getComputedStyle(e);"
    "const d = s.animationDuration;"
    "const ms = parseFloat(d) * (d.endsWith('ms') ? 1 : 1000);"
    "const seen = {reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,"
    "              ms: Math.round(ms * 1000) / 1000, runs: s.animationIterationCount,"
    "              width: innerWidth};"
    "e.remove();"
    "return seen;";

}  // namespace lumenwick::test
