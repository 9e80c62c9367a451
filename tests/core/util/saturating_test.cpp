/*
 * Checks 64-bit multiplication, addition and subtraction that stop at the ends of the range
 * instead of wrapping. Tables of operands and exact or clamped results are run through each
 * function, with products tried in both orders.
 */
#include "core/util/saturating.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace lumenwick::util {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct Case {
  std::int64_t a;
  std::int64_t b;
  std::int64_t expected;
};

// Each end is reached from the side the exact result lies on, whatever the operands' signs.
TEST(Saturating, ProductsStopAtTheEndTheExactProductLiesPast) {
  // {kMin, -1} is the smallest step past the end: the exact product is 2^63, one more than kMax.
  // In the last rows 153'722'867'280'912'930 * 60 ends 7 below kMax, and one more minute
  // overshoots it.
  const std::vector<Case> cases = {
      {6, 7, 42},
      {-6, 7, -42},
      {0, kMin, 0},
      {kMin, 1, kMin},
      {kMax, -1, -kMax},
      {kMin, -1, kMax},
      {kMax, 2, kMax},
      {kMax, -2, kMin},
      {-2, kMax, kMin},
      {kMin, kMin, kMax},
      {4'294'967'296, 4'294'967'296, kMax},
      {-4'294'967'296, 4'294'967'296, kMin},
      {153'722'867'280'912'930, 60, 9'223'372'036'854'775'800},  // minutes to seconds, just fits
      {153'722'867'280'912'931, 60, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_mul(c.a, c.b), c.expected) << c.a << " * " << c.b;
    EXPECT_EQ(saturating_mul(c.b, c.a), c.expected) << c.b << " * " << c.a;
  }
}

TEST(Saturating, SumsAndDifferencesStopAtTheirEnds) {
  const std::vector<Case> sums = {
      {1, 2, 3}, {kMax, 1, kMax}, {kMin, -1, kMin}, {kMax, kMin, -1}, {kMax, kMax, kMax},
  };
  for (const Case& c : sums) EXPECT_EQ(saturating_add(c.a, c.b), c.expected) << c.a << " + " << c.b;
  // kMin has no positive counterpart, so b cannot simply be negated and added. 0 - kMin is 2^63
  // and clamps, while -1 - kMin is exactly kMax and fits.
  const std::vector<Case> differences = {
      {1, 2, -1}, {kMin, 1, kMin}, {kMax, -1, kMax}, {0, kMin, kMax}, {-1, kMin, kMax},
  };
  for (const Case& c : differences)
    EXPECT_EQ(saturating_sub(c.a, c.b), c.expected) << c.a << " - " << c.b;
}

}  // namespace
}  // namespace lumenwick::util
