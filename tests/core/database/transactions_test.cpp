// A transaction held open across calls: a refused commit must not leave it open, or every later
// write of the connection would join a transaction nobody commits.
#include "core/database/transactions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {
namespace {

using database::Connection;

// Each open() makes another connection to the same file, so a test can look at a transaction from
// outside and see what has really been committed.
class HeldTransaction : public ::testing::Test {
 protected:
  TempDir m_tmp;

  Connection open() {
    auto connection = Connection::open((m_tmp.path() / "held.db").string());
    EXPECT_TRUE(connection.has_value());
    // The key has to be given before the encrypted file is first read. SQLite keeps foreign_keys
    // per connection, so every open sets it again.
    EXPECT_TRUE(connection->exec("PRAGMA key = 'test-key'; PRAGMA foreign_keys = ON").has_value());
    return std::move(*connection);
  }

  static std::int64_t rows(Connection& db, const std::string& table) {
    auto counted = database::query_int64(db, "SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(counted.has_value());
    // A count is at least 0, so -1 marks a failed query and cannot match an expected number.
    return counted && *counted ? **counted : -1;
  }
};

TEST_F(HeldTransaction, CommitsEveryWriteSinceItsBeginAtOnce) {
  Connection db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)").has_value());
  ASSERT_TRUE(database::begin_transaction(db).has_value());
  EXPECT_TRUE(db.in_transaction());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").has_value());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)").has_value());
  Connection other = open();
  // Both inserts have run, but another connection must not see them until the commit.
  EXPECT_EQ(rows(other, "t"), 0);

  ASSERT_TRUE(database::commit_transaction(db).has_value());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(other, "t"), 2);
}

// The foreign key is checked at the commit, which SQLite refuses and leaves open.
TEST_F(HeldTransaction, ARefusedCommitRollsBackAndReturnsItsError) {
  Connection db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id) "
                      "DEFERRABLE INITIALLY DEFERRED);"
                      "CREATE TABLE t (v)")
                  .has_value());
  ASSERT_TRUE(database::begin_transaction(db).has_value());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").has_value());
  // No parent 7 exists. The constraint is deferred, so the insert itself succeeds and the
  // violation comes up at the commit.
  ASSERT_TRUE(db.exec("INSERT INTO child VALUES (7)").has_value());

  auto committed = database::commit_transaction(db);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(database::error_code(committed.error()), SQLITE_CONSTRAINT_FOREIGNKEY);
  // SQLite keeps the transaction open after such a refusal, so this holds only because
  // commit_transaction rolls back before it returns the error.
  EXPECT_FALSE(db.in_transaction());
  // The row in t broke no rule, yet it goes too: the transaction is undone as a whole.
  EXPECT_EQ(rows(db, "t"), 0);
  EXPECT_EQ(rows(db, "child"), 0);
  // The connection writes on its own again.
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)").has_value());
  Connection other = open();
  EXPECT_EQ(rows(other, "t"), 1);
}

TEST_F(HeldTransaction, ABeginWhileAnotherConnectionWritesFailsAndOpensNothing) {
  Connection holder = open();
  // BEGIN IMMEDIATE takes the write lock at once, and the transaction stays open while the second
  // connection tries.
  ASSERT_TRUE(
      holder.exec("CREATE TABLE t (v); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)").has_value());
  Connection db = open();
  // Failing here, not at a first write, shows that begin_transaction asks for the write lock up
  // front. A plain deferred BEGIN would have succeeded.
  auto begun = database::begin_transaction(db);
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().kind, util::ErrorKind::DatabaseBusy);
  EXPECT_FALSE(db.in_transaction());
  ASSERT_TRUE(holder.exec("COMMIT").has_value());
}

}  // namespace
}  // namespace lumenwick::test
