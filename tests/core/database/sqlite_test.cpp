// SQLite's failures as errors: the text the user sees keeps its code, and the code and kind
// travel beside it for the callers that retry or defer.
#include "core/database/sqlite.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {
namespace {

using database::Connection;
using util::ErrorKind;

class SqliteErrors : public ::testing::Test {
 protected:
  TempDir m_tmp;

  Connection open() {
    auto connection = Connection::open((m_tmp.path() / "errors.db").string());
    EXPECT_TRUE(connection.has_value());
    EXPECT_TRUE(connection->exec("PRAGMA key = 'test-key'; PRAGMA foreign_keys = ON").has_value());
    return std::move(*connection);
  }
};

TEST_F(SqliteErrors, CarryTheirCodeAndKindBesideTheUnchangedText) {
  Connection db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id));"
                      "INSERT INTO parent VALUES (1)")
                  .has_value());
  const struct {
    const char* sql;
    std::string message;
    ErrorKind kind;
    int code;
  } cases[] = {
      {"INSERT INTO child VALUES (2)", "FOREIGN KEY constraint failed (code: 787)",
       ErrorKind::Database, SQLITE_CONSTRAINT_FOREIGNKEY},
      {"INSERT INTO parent VALUES (1)", "UNIQUE constraint failed: parent.id (code: 1555)",
       ErrorKind::Database, SQLITE_CONSTRAINT_PRIMARYKEY},
      {"SELEC 1", "near \"SELEC\": syntax error (code: 1)", ErrorKind::Database, SQLITE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto failed = db.exec(c.sql);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(failed.error().kind, c.kind);
    EXPECT_EQ(database::error_code(failed.error()), c.code);
  }
}

// Busy (another connection's lock) and locked (this connection's own open read) both mean the
// same work may succeed later.
TEST_F(SqliteErrors, BusyAndLockedAreOneKindWithTheirOwnCodes) {
  Connection holder = open();
  ASSERT_TRUE(holder.exec("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2)").has_value());
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (3)").has_value());
  Connection other = open();
  auto busy = other.exec("INSERT INTO t VALUES (4)");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message, "database is locked (code: 5)");
  EXPECT_EQ(busy.error().kind, ErrorKind::DatabaseBusy);
  EXPECT_EQ(database::error_code(busy.error()), SQLITE_BUSY);
  ASSERT_TRUE(holder.exec("COMMIT").has_value());

  auto reading = holder.prepare("SELECT v FROM t");
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->step(), true);
  auto locked = holder.exec("DROP TABLE t");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message, "database table is locked (code: 6)");
  EXPECT_EQ(locked.error().kind, ErrorKind::DatabaseBusy);
  EXPECT_EQ(database::error_code(locked.error()), SQLITE_LOCKED);
}

// A code only counts when SQLite made the error: a text that looks like one is no code.
TEST(SqliteErrorCode, IsReadFromTheErrorNotItsText) {
  EXPECT_EQ(database::error_code(util::Error{"refused (code: 19)"}), std::nullopt);
  EXPECT_EQ(database::error_code(util::Error{"x", ErrorKind::Server, 409}), std::nullopt);
  const util::Error made = database::sqlite_error("refused", SQLITE_CONSTRAINT);
  EXPECT_EQ(made.message, "refused (code: 19)");
  EXPECT_EQ(database::error_code(made), SQLITE_CONSTRAINT);
}

}  // namespace
}  // namespace lumenwick::test
