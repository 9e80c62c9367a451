/*
 * Gives a test a database of its own and small helpers to query it. A DatabaseEnv owns the files,
 * clock and secret store and lends them to database::init() through a context, so it must outlive
 * the pool that comes back. The query helpers turn results into plain strings, with SQL NULL as
 * the text "NULL", and record a failed step as a test failure before returning what they have;
 * exec() hands its error to the caller instead.
 */
#pragma once

// Shared set-up of the database suites: a data directory in a temporary directory, an
// in-memory secret store, a machine id file of the test's own and a fake clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/database/open.hpp"
#include "core/database/pool.hpp"
#include "core/database/sqlite.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_secret_store.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {

// From the source tree's path rather than __FILE__, which a compiler cache may make relative.
inline std::filesystem::path fixtures_dir() { return source_dir() / "tests" / "fixtures"; }

// A file that cannot be opened yields an empty string with no error, so a mistyped fixture name
// shows up only later.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class DatabaseEnv {
 public:
  // The data directory is only named here, not created. The machine id file lies beside it, in the
  // temporary directory.
  explicit DatabaseEnv(std::string data_dir_name = "data") : m_data_dir(m_tmp / data_dir_name) {
    set_machine_id("0123456789abcdef0123456789abcdef");
  }

  const std::filesystem::path& data_dir() const { return m_data_dir; }
  std::filesystem::path db_path() const { return m_data_dir / "lumenwick.db"; }
  FakeClock& clock() { return m_clock; }
  FakeSecretStore& store() { return m_store; }

  void set_machine_id(const std::string& id) { write_text(m_tmp / "machine-id", id + "\n"); }

  // Built afresh on each call, so a test can add a pool observer to its copy without affecting
  // later opens. The store and clock are passed as pointers to members.
  database::OpenContext context() {
    database::OpenContext context;
    context.data_dir = m_data_dir;
    context.secret_store = &m_store;
    context.machine_id = {m_tmp / "machine-id", m_tmp / "no-such-machine-id"};
    context.clock = &m_clock;
    return context;
  }

  util::Result<std::shared_ptr<database::Pool>> open() { return database::init(context()); }

  std::shared_ptr<database::Pool> open_ok() {
    auto pool = open();
    // EXPECT, because ASSERT cannot be used in a function that returns a value; callers have to
    // check for nullptr.
    EXPECT_TRUE(pool.has_value()) << pool.error().message;
    return pool ? *pool : nullptr;
  }

  // An unkeyed file built from an SQL fixture, as an older, unencrypted version left it.
  void plant_plain_db(const std::string& fixture_name) {
    std::filesystem::create_directories(m_data_dir);
    auto connection = database::Connection::open(db_path().string());
    ASSERT_TRUE(connection.has_value());
    auto done = connection->exec(read_text(fixtures_dir() / fixture_name));
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

 private:
  // Comes first because m_data_dir is built from it; it is also destroyed last.
  TempDir m_tmp;
  std::filesystem::path m_data_dir;
  FakeClock m_clock;
  FakeSecretStore m_store;
};

// The first column of every row, as text ("NULL" for NULL).
inline std::vector<std::string> column(database::Pool& pool, const std::string& sql) {
  std::vector<std::string> out;
  auto connection = pool.acquire();
  EXPECT_TRUE(connection.has_value());
  if (!connection) return out;
  auto statement = (*connection)->prepare(sql);
  EXPECT_TRUE(statement.has_value()) << statement.error().message;
  if (!statement) return out;
  while (true) {
    // A step gives an error, false once the rows have run out, or true with a row to read.
    auto row = statement->step();
    EXPECT_TRUE(row.has_value()) << row.error().message;
    if (!row || !*row) break;
    out.push_back(statement->column_text(0).value_or("NULL"));
  }
  return out;
}

// An empty string can mean no rows, an empty text or a failed query; column() has already recorded
// the last as a test failure.
inline std::string one(database::Pool& pool, const std::string& sql) {
  auto values = column(pool, sql);
  return values.empty() ? "" : values.front();
}

// The whole text runs on one connection, so a script may begin and commit a transaction within it.
inline util::Result<void> exec(database::Pool& pool, const std::string& sql) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return (connection)->exec(sql);
}

// Every row of a query, its columns joined by "|".
inline std::vector<std::string> rows(database::Connection& connection, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << statement.error().message;
  if (!statement) return out;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.has_value()) << row.error().message;
    if (!row || !*row) break;
    std::string line;
    // A row of 7, NULL and a becomes "7|NULL|a".
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i) line += "|";
      line += statement->column_text(i).value_or("NULL");
    }
    out.push_back(line);
  }
  return out;
}

// The catalogue, then each table's columns, indexes and foreign keys, one fact a line.
inline std::string schema_dump(database::Connection& connection) {
  // Sorting by name lets the dumps of two databases be compared as plain strings, whatever order
  // their tables and indexes were created in.
  std::string out;
  for (const auto& line :
       rows(connection, "SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name"))
    out += "master " + line + "\n";
  for (const auto& table :
       rows(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (const auto& line : rows(connection, "PRAGMA table_info(" + table + ")"))
      out += table + " column " + line + "\n";
    for (const auto& line : rows(connection,
                                 "SELECT name, \"unique\", origin, partial FROM "
                                 "pragma_index_list('" +
                                     table + "') ORDER BY name"))
      out += table + " index " + line + "\n";
    for (const auto& line : rows(connection,
                                 "SELECT \"table\", \"from\", \"to\", on_delete FROM "
                                 "pragma_foreign_key_list('" +
                                     table + "') ORDER BY \"from\""))
      out += table + " foreign_key " + line + "\n";
  }
  return out;
}

inline std::string schema_dump(database::Pool& pool) {
  auto connection = pool.acquire();
  EXPECT_TRUE(connection.has_value());
  return connection ? schema_dump(**connection) : "";
}

}  // namespace lumenwick::test
