#include "core/models/level_curve.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace lumenwick::models {

namespace {

constexpr std::array<double, 4> kFirstSteps = {50, 100, 150, 200};  // levels 2 to 5
constexpr double kGrowth = 1.4;

// Walks the steps to levels 2, 3, … in order.
class Steps {
 public:
  // The step to the next level, then moves on by one level.
  double next() {
    ++m_level;
    if (m_level <= 5) {
      m_step = kFirstSteps[static_cast<std::size_t>(m_level - 2)];
    } else {
      m_step = std::floor(m_step * kGrowth);
    }
    return m_step;
  }

 private:
  std::int32_t m_level = 1;
  double m_step = 0;
};

}  // namespace

double xp_step_to(std::int32_t level) {
  Steps steps;
  double step = 0;
  for (std::int32_t n = 2; n <= level; ++n) {
    step = steps.next();
    // From about level 2,100 on the step is infinite and stays so: no need to walk on.
    if (std::isinf(step)) break;
  }
  return step;
}

double xp_to_reach(std::int32_t level) {
  Steps steps;
  double total = 0;
  for (std::int32_t n = 2; n <= level; ++n) {
    total += steps.next();
    if (std::isinf(total)) break;
  }
  return total;
}

LevelProgress level_from_xp(double total_xp) {
  Steps steps;
  std::int32_t level = 1;
  double spent = 0;
  double step = steps.next();  // to level 2
  // Written as the interface writes it, so that a NaN total stops at once.
  while (level < kMaxLevel && total_xp >= spent + step) {
    spent += step;
    ++level;
    step = steps.next();
  }
  return {.level = level, .xp_into_current_level = total_xp - spent, .xp_for_next_level = step};
}

}  // namespace lumenwick::models
