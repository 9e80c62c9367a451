// The column lists a task's and a session's statements take from their field lists, against
// the tables a real database is built with: a column the list misses is never read or written.
#include "core/database/row_sql.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pulled.hpp"
#include "core/database/sqlite.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using database::FocusSessionRow;
using database::TaskRow;

// Returns the pieces between ", " separators as a set, so the comparisons below ignore order and
// repeats. For "id, title" the first separator is at 2, "id" goes in, the search resumes at 4, and
// "title" ends the loop. An empty list gives one empty item, so the result is never an empty set.
std::set<std::string> split(const std::string& list) {
  std::set<std::string> items;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t comma = list.find(", ", from);
    items.insert(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  return items;
}

class RowSql : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the pool without
  // checking it again.
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
  }

  // Asks SQLite for the names the table really has. Any failure is recorded and gives an empty
  // set, which cannot equal a result of split.
  std::set<std::string> table_columns(std::string_view table) {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) return {};
    auto names = database::query_texts(
        **connection, "SELECT name FROM pragma_table_info(?) ORDER BY cid", std::string(table));
    EXPECT_TRUE(names.has_value());
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
  }

  // Declared before the pool so that it is destroyed after it: members go in reverse order.
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(RowSql, EachListReadsAndInsertsEveryColumnOfItsTable) {
  struct Case {
    std::string_view table;
    std::string columns;
  };
  const std::string session_insert = database::insert_columns<FocusSessionRow>();
  // The column names stand between the first pair of parentheses. In "(id, title)" these are at 0
  // and 10, so the 9 characters from 1 are taken.
  const std::size_t open = session_insert.find('(');
  const std::vector<Case> cases = {
      {"tasks", database::column_list<TaskRow>()},
      // The task's title is the joined table's.
      {"focus_sessions", database::column_list<FocusSessionRow>()},
      {"focus_sessions", session_insert.substr(open + 1, session_insert.find(')') - open - 1)},
  };
  for (const Case& c : cases) {
    const std::set<std::string> columns = table_columns(c.table);
    ASSERT_FALSE(columns.empty()) << c.table;
    EXPECT_EQ(split(c.columns), columns) << c.table << ": " << c.columns;
  }
  // With a start position of 0, rfind can match only at the beginning, so this checks that the
  // prefix is put before each of the first names.
  EXPECT_EQ(database::column_list<FocusSessionRow>("s.").rfind("s.id, s.task_id, ", 0), 0U);
}

// The expected assignments are the table's columns minus those named as left alone, so a column
// added to a table fails this test until it is either edited or listed here.
TEST_F(RowSql, AnEditLeavesTheIdTheCreationAndTheFieldsOtherCommandsSet) {
  struct Case {
    std::string_view table;
    std::string edited;
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"tasks",
       database::edit_assignments<TaskRow>(),
       {"id", "created_at", "parent_id", "position"}},
      {"focus_sessions",
       database::edit_assignments<FocusSessionRow>(),
       {"id", "task_id", "started_at", "target_duration_minutes", "elapsed_offset_seconds",
        "device_id", "device_name"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> expected;
    for (const std::string& column : table_columns(c.table)) {
      if (!c.left.contains(column)) expected.insert(column + " = ?");
    }
    EXPECT_EQ(split(c.edited), expected) << c.table;
  }
}

// Each line kept when an older device leaves its member out reads its own flag.
TEST(PulledTaskMembersTest, EveryLineKeptWhenLeftOutHasItsFlag) {
  TaskRow row;
  std::vector<std::string> kept;
  // Called once per field; the column name is kept only if the field's markers include
  // KeptWhenLeftOut.
  auto collect = [&]<typename T, typename Spelling, typename... Markers>(
                     std::string_view column, const T& /*member*/, const Spelling& /*spelling*/,
                     const Markers&... /*markers*/) {
    if constexpr (database::detail::kMarked<models::wire::KeptWhenLeftOut, Markers...>) {
      kept.emplace_back(column);
    }
  };
  models::fields(row, collect);
  // Without this, an empty list would let the loop below pass with nothing checked.
  ASSERT_FALSE(kept.empty());
  const database::PulledTaskMembers none{false, false, false};
  for (const std::string& column : kept) EXPECT_FALSE(none.carried(column)) << column;
  // A column without the marker counts as carried even with all flags false.
  EXPECT_TRUE(none.carried("title"));
}

}  // namespace
}  // namespace lumenwick::test
