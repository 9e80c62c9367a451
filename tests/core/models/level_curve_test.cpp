// The experience curve against the rows the interface's engine is checked against too.
#include "core/models/level_curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using models::level_from_xp;
using models::xp_step_to;
using models::xp_to_reach;

// Pins the experience curve from both directions. A shared table of totals checks level_from_xp,
// which turns a total into a level, the points into it and the step to the next; a table of levels
// checks xp_step_to and xp_to_reach. A sweep from level 1 to kMaxLevel then ties the two
// directions together, and negative, NaN and infinite totals come last. The doubles are compared
// with EXPECT_EQ, so rounding has to match exactly.
TEST(LevelCurve, AgreesWithTheSharedFixture) {
  const auto rows = nlohmann::json::parse(read_text(fixtures_dir() / "level_curve.json"));
  ASSERT_TRUE(rows.is_array());
  // An empty array would let the loop below pass without checking a single row.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    const double total = row.at("totalXp").get<double>();
    SCOPED_TRACE(row.dump());
    const auto progress = level_from_xp(total);
    EXPECT_EQ(progress.level, row.at("level").get<int>());
    EXPECT_EQ(progress.xp_into_current_level, row.at("xpIntoCurrentLevel").get<double>());
    EXPECT_EQ(progress.xp_for_next_level, row.at("xpForNextLevel").get<double>());
  }
}

TEST(LevelCurve, StepsRoundDownTheRunningValue) {
  // Level 16 and 20 tell a rounding of the running value apart from integer arithmetic
  // (×14/10 gives 8071 and 31003) and from rounding only once at the end.
  const struct {
    int level;
    double step;
    // Running sum of the steps: 500 to reach level 5 plus the step of 280 gives 780 for level 6.
    double to_reach;
  } cases[] = {
      {0, 0, 0},           {1, 0, 0},
      {2, 50, 50},         {3, 100, 150},
      {4, 150, 300},       {5, 200, 500},
      {6, 280, 780},       {7, 392, 1172},
      {8, 548, 1720},      {10, 1073, 3560},
      {15, 5765, 19989},   {16, 8070, 28059},
      {20, 31000, 108317}, {101, 2.1267368798951132e+16, 7.44357907963289e+16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(xp_step_to(c.level), c.step);
    EXPECT_EQ(xp_to_reach(c.level), c.to_reach);
  }
}

TEST(LevelCurve, EveryLevelStartsExactlyAtItsThreshold) {
  for (int level = 1; level <= models::kMaxLevel; ++level) {
    SCOPED_TRACE(level);
    const double threshold = xp_to_reach(level);
    const auto at = level_from_xp(threshold);
    EXPECT_EQ(at.level, level);
    EXPECT_EQ(at.xp_into_current_level, 0);
    EXPECT_EQ(at.xp_for_next_level, xp_step_to(level + 1));
    // One point short is the level below, where a point can still be told apart.
    if (level > 1 && threshold < 9007199254740992.0) {
      // The bound above is 2^53. Beyond it neighbouring doubles lie at least 2 apart, so threshold
      // - 1 could round back to the threshold itself.
      const auto short_of = level_from_xp(threshold - 1);
      EXPECT_EQ(short_of.level, level - 1);
      EXPECT_EQ(short_of.xp_into_current_level, xp_step_to(level) - 1);
    }
  }
}

TEST(LevelCurve, TotalsOutsideTheCurveStayInRange) {
  const auto negative = level_from_xp(-500);
  EXPECT_EQ(negative.level, 1);
  // Only the level is held at 1; the points keep the negative total unchanged.
  EXPECT_EQ(negative.xp_into_current_level, -500);
  EXPECT_EQ(negative.xp_for_next_level, 50);

  const auto not_a_number = level_from_xp(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(not_a_number.level, 1);
  EXPECT_TRUE(std::isnan(not_a_number.xp_into_current_level));

  const auto infinite = level_from_xp(std::numeric_limits<double>::infinity());
  EXPECT_EQ(infinite.level, models::kMaxLevel);
  // The top level still reports a step to the level after it, so xp_step_to has to accept
  // kMaxLevel + 1.
  EXPECT_EQ(infinite.xp_for_next_level, xp_step_to(models::kMaxLevel + 1));
}

}  // namespace
}  // namespace lumenwick::test
