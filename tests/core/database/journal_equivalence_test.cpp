// The journal's date-range lists (mood entries, thought-trap entries) read only the rows near
// their dates; what they answer, and in which order, must stay what the statements that convert
// every row answered. Generated rows in every text form SQLite reads as an instant, thick around
// each local midnight and over both clock changes of each zone and the ends of the years whose
// zone rules SQLite applies, are compared range by range with those whole-table statements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/database/journal.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/core/database/instant_text_maker.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;

// The statements as they were: every row's text converted.
constexpr std::string_view kOracleMoodSql =
    "SELECT id FROM mood_entries WHERE date(recorded_at, 'localtime') >= ?1 AND "
    "date(recorded_at, 'localtime') <= ?2 ORDER BY recorded_at DESC, rowid DESC";
constexpr std::string_view kOracleThoughtSql =
    "SELECT id FROM thought_trap_entries WHERE date(created_at, 'localtime') >= ?1 AND "
    "date(created_at, 'localtime') <= ?2 AND (?3 IS NULL OR category = ?3) ORDER BY created_at "
    "DESC, rowid DESC";

struct Span {
  util::Date first;
  util::Date last;
};

// Both clock changes of 2026 in Europe and in America, and the ends of SQLite's years of real
// zone rules (1970 to 2038).
const Span kSpans[] = {
    {2026y / March / 5, 2026y / April / 2},
    {2026y / October / 22, 2026y / November / 5},
    {1969y / December / 27, 1970y / January / 8},
    {2038y / January / 12, 2038y / January / 22},
};

const char* const kCategories[] = {"brain_dump", "win", "blocker", "reflection"};

struct ZoneCase {
  const char* zone;
  std::uint32_t seed;
};

class JournalRangeEquivalence : public ::testing::TestWithParam<ZoneCase> {
 protected:
  void SetUp() override {
    m_tz.emplace(GetParam().zone);
    m_make.emplace(GetParam().seed);
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    std::string sql = "BEGIN;";
    for (const Span& span : kSpans) fill(span, sql);
    auto done = exec(*m_pool, sql + "COMMIT;");
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // A readable id, so that the lists' records carry the row's own.
  std::string next_id() {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", m_rows++);
    return text;
  }

  void add_row(const std::string& at, std::string& sql) {
    TextMaker& make = *m_make;
    if (make.below(2) == 0) {
      sql +=
          "INSERT INTO mood_entries (id, recorded_at, entry_type, mood_score, notes, "
          "created_at) VALUES ('" +
          next_id() + "', " + sql_text(at) + ", 'morning', " + std::to_string(1 + make.below(10)) +
          ", 'A note', '2026-01-01T00:00:00+00:00');";
    } else {
      sql += "INSERT INTO thought_trap_entries (id, content, category, created_at) VALUES ('" +
             next_id() + "', 'A thought', '" + kCategories[make.below(4)] + "', " + sql_text(at) +
             ");";
    }
  }

  void fill(const Span& span, std::string& sql) {
    TextMaker& make = *m_make;
    const sys_seconds from = sys_days(span.first) - days(1);
    const auto length = sys_days(span.last) + days(2) - from;
    for (int i = 0; i < 400; ++i) {
      add_row(make.instant(from + seconds(std::uniform_int_distribution<std::int64_t>(
                                      0, seconds(length).count())(m_random))),
              sql);
    }
    // Each local midnight, and the minutes either side of it.
    for (sys_days d = sys_days(span.first); d <= sys_days(span.last) + days(1); d += days(1)) {
      const auto midnight = util::from_local(util::Date{d}, util::TimeOfDay{});
      if (!midnight) continue;
      for (const auto step : {-61, -1, 0, 1, 59}) {
        add_row(make.instant(floor<seconds>(*midnight) + minutes(step)), sql);
      }
    }
  }

  std::vector<std::string> oracle(std::string_view sql, const std::string& from,
                                  const std::string& to,
                                  const std::optional<std::string>& category = std::nullopt) {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    std::vector<std::string> ids;
    if (!connection) return ids;
    auto statement = (*connection)->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << statement.error().message;
    if (!statement) return ids;
    EXPECT_TRUE(statement->bind(1, from).has_value());
    EXPECT_TRUE(statement->bind(2, to).has_value());
    if (category) {
      EXPECT_TRUE(statement->bind(3, *category).has_value());
    }
    while (true) {
      auto row = statement->step();
      EXPECT_TRUE(row.has_value()) << row.error().message;
      if (!row || !*row) break;
      ids.push_back(statement->column_text(0).value_or("?"));
    }
    return ids;
  }

  DatabaseEnv m_env;
  std::optional<ScopedTz> m_tz;
  std::optional<TextMaker> m_make;
  std::mt19937 m_random{GetParam().seed + 1};
  std::shared_ptr<database::Pool> m_pool;
  int m_rows = 0;
};

template <typename Record>
std::vector<std::string> ids_of(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& record : records) ids.push_back(util::to_string(record.id));
  return ids;
}

TEST_P(JournalRangeEquivalence, RangesAnswerWhatTheWholeTableStatementsAnswered) {
  TextMaker& make = *m_make;
  struct Range {
    sys_days start;
    sys_days end;
  };
  std::vector<Range> ranges;
  for (int round = 0; round < 48; ++round) {
    const Span& span = kSpans[static_cast<std::size_t>(round) % std::size(kSpans)];
    const auto length = static_cast<int>((sys_days(span.last) - sys_days(span.first)).count());
    const sys_days start = sys_days(span.first) + days(make.below(length + 1) - 2);
    // A single day, a feed's month, and now and then an end before the start.
    const int lengths[] = {0, 0, 1, 6, 30, -1};
    ranges.push_back({start, start + days(lengths[make.below(6)])});
  }
  // The export's range: every year of data at once.
  ranges.push_back({sys_days(1960y / January / 1), sys_days(2040y / December / 31)});

  int rows_compared = 0;
  for (const Range& range : ranges) {
    const std::string from = util::format_date(util::Date{range.start});
    const std::string to = util::format_date(util::Date{range.end});
    SCOPED_TRACE(from + " to " + to);

    auto moods =
        database::get_mood_entries(*m_pool, util::Date{range.start}, util::Date{range.end});
    ASSERT_TRUE(moods.has_value()) << moods.error().message;
    const auto expected_moods = oracle(kOracleMoodSql, from, to);
    EXPECT_EQ(ids_of(*moods), expected_moods);

    auto thoughts = database::get_thought_trap_entries(*m_pool, util::Date{range.start},
                                                       util::Date{range.end}, std::nullopt);
    ASSERT_TRUE(thoughts.has_value()) << thoughts.error().message;
    const auto expected_thoughts = oracle(kOracleThoughtSql, from, to);
    EXPECT_EQ(ids_of(*thoughts), expected_thoughts);

    const auto category = static_cast<models::ThoughtTrapCategory>(make.below(4));
    auto wins = database::get_thought_trap_entries(*m_pool, util::Date{range.start},
                                                   util::Date{range.end}, category);
    ASSERT_TRUE(wins.has_value()) << wins.error().message;
    EXPECT_EQ(ids_of(*wins), oracle(kOracleThoughtSql, from, to,
                                    std::string(kCategories[static_cast<int>(category)])));
    if (range.end - range.start < days(40))
      rows_compared += static_cast<int>(expected_moods.size() + expected_thoughts.size());
  }
  // The data must reach the ranges compared, or the comparison proves nothing.
  EXPECT_GT(rows_compared, 500);
}

INSTANTIATE_TEST_SUITE_P(Zones, JournalRangeEquivalence,
                         ::testing::Values(ZoneCase{"Europe/Berlin", 20261025},
                                           ZoneCase{"America/New_York", 20261101},
                                           ZoneCase{"Asia/Tokyo", 20380119}),
                         [](const auto& info) { return zone_test_name(info.param.zone); });

}  // namespace
}  // namespace lumenwick::test
