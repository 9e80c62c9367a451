#pragma once

// The experience curve shared with the interface's progression engine: the synchronisation
// merge recomputes a record's level from its merged total with it, so both sides must agree to
// the unit. Everything is computed in double, as the interface computes it, so the two agree
// also beyond 2^53, where the highest levels lie.

#include <cstdint>

namespace lumenwick::models {

inline constexpr std::int32_t kMaxLevel = 100;

struct LevelProgress {
  std::int32_t level = 1;            // 1 to kMaxLevel
  double xp_into_current_level = 0;  // the total minus the experience needed to reach `level`
  double xp_for_next_level = 0;      // the step from `level` to `level` + 1, also at kMaxLevel
};

// The experience needed to go from `level` − 1 to `level`: 0 up to level 1; 50, 100, 150 and 200
// for levels 2 to 5; then the previous step times 1.4, rounded down, for each further level.
double xp_step_to(std::int32_t level);

// The sum of the steps to levels 2 through `level`.
double xp_to_reach(std::int32_t level);

// Climbs from level 1 while the next step is paid for, never past kMaxLevel. A negative or NaN
// total stays at level 1.
LevelProgress level_from_xp(double total_xp);

}  // namespace lumenwick::models
