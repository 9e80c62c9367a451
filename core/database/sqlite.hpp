#pragma once

// A thin RAII layer over the SQLite C API. Every failure becomes an Error whose text is
// SQLite's message followed by " (code: N)" with the extended result code, e.g.
// "FOREIGN KEY constraint failed (code: 787)"; the code travels beside the text as well, with
// the kind DatabaseBusy for busy and locked and Database for the rest.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/database/rows.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// "msg (code: N)", with the code and its kind.
util::Error sqlite_error(std::string_view message, int extended_code);
// The connection's latest error, with its extended code.
util::Error sqlite_error(sqlite3* db);

// The extended code of an error made by sqlite_error, if it is one.
std::optional<int> error_code(const util::Error& error);
// Whether a database error says the disk (or the file's size limit) is full.
bool is_disk_full(const util::Error& error);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
  Statement(Statement&& other) noexcept { swap(other); }
  Statement& operator=(Statement&& other) noexcept {
    Statement(std::move(other)).swap(*this);
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(m_statement); }

  sqlite3_stmt* handle() const { return m_statement; }

  // Parameters count from 1, as in SQLite. Text is copied (SQLITE_TRANSIENT).
  util::Result<void> bind(int index, std::nullopt_t);
  util::Result<void> bind(int index, std::int64_t value);
  util::Result<void> bind(int index, std::int32_t value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  util::Result<void> bind(int index, double value);
  util::Result<void> bind(int index, std::string_view value);
  util::Result<void> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  util::Result<void> bind(int index, const char* value) {
    return bind(index, std::string_view(value));
  }
  template <typename T>
  util::Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }

  template <typename... Args>
  util::Result<void> bind_all(const Args&... args) {
    util::Result<void> result;
    int index = 0;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // True with a row to read, false when done.
  util::Result<bool> step();
  void reset();

  int column_count() const { return sqlite3_column_count(m_statement); }
  bool column_is_null(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
  }
  std::int64_t column_int64(int column) const { return sqlite3_column_int64(m_statement, column); }
  double column_double(int column) const { return sqlite3_column_double(m_statement, column); }
  // NULL reads absent; other values as SQLite's text form.
  std::optional<std::string> column_text(int column) const;

 private:
  void swap(Statement& other) noexcept {
    std::swap(m_db, other.m_db);
    std::swap(m_statement, other.m_statement);
  }

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_statement = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : m_db(db) {}
  Connection(Connection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Opens by plain file name (never as a URI, so "?" and "%" stay part of the name), for
  // reading and writing, creating the file when missing.
  static util::Result<Connection> open(const std::string& filename);

  sqlite3* handle() const { return m_db; }
  explicit operator bool() const { return m_db != nullptr; }
  void close();

  // Runs a text of one or more statements, discarding result rows.
  util::Result<void> exec(std::string_view sql);
  util::Result<Statement> prepare(std::string_view sql);

  // Rows changed by the latest INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(m_db); }
  bool in_transaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }

 private:
  sqlite3* m_db = nullptr;
};

// One statement with bound arguments, stepped to its end; the rows changed.
template <typename... Args>
util::Result<std::int64_t> execute(Connection& connection, std::string_view sql,
                                   const Args&... args) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LW_TRY(statement.bind_all(args...));
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
  }
  return connection.changes();
}

// The first column of the first row as text; absent when there is no row. A NULL value reads
// as absent as well.
template <typename... Args>
util::Result<std::optional<std::string>> query_text(Connection& connection, std::string_view sql,
                                                    const Args&... args) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LW_TRY(statement.bind_all(args...));
  LW_TRY_ASSIGN(auto row, statement.step());
  if (!row) return std::optional<std::string>{};
  return statement.column_text(0);
}

// The first column of every row as text; NULL reads as "".
template <typename... Args>
util::Result<std::vector<std::string>> query_texts(Connection& connection, std::string_view sql,
                                                   const Args&... args) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LW_TRY(statement.bind_all(args...));
  std::vector<std::string> texts;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) return texts;
    texts.push_back(statement.column_text(0).value_or(""));
  }
}

// The first column of the first row as a 64-bit integer; absent when there is no row.
template <typename... Args>
util::Result<std::optional<std::int64_t>> query_int64(Connection& connection, std::string_view sql,
                                                      const Args&... args) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LW_TRY(statement.bind_all(args...));
  LW_TRY_ASSIGN(auto row, statement.step());
  if (!row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(statement.column_int64(0));
}

// What a read of several rows does with a row it cannot decode. A list the user opens skips
// it, so that one bad stored value cannot hide every other row for good; a read of one record
// by its id fails, so that its caller does not take the record for missing.
enum class UnreadableRow { Fail, Skip };

// Every result row read into its row record; the first row that fails to read fails the whole,
// or, with Skip, is logged (its id and the failing column) and left out.
template <RowRecord R, UnreadableRow Policy = UnreadableRow::Fail, typename... Args>
util::Result<std::vector<R>> query_rows(Connection& connection, std::string_view sql,
                                        const Args&... args) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LW_TRY(statement.bind_all(args...));
  std::vector<R> rows;
  std::optional<RowLayout<R>> layout;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
    if (!layout) layout.emplace(statement.handle());
    auto record = layout->read();
    if (!record) {
      if constexpr (Policy == UnreadableRow::Skip) {
        log_unreadable_row(statement.handle(), record.error());
        continue;
      }
      return std::unexpected(record.error());
    }
    rows.push_back(std::move(*record));
  }
  return rows;
}

// Runs `body(connection)` inside BEGIN IMMEDIATE … COMMIT: the write lock is taken up front,
// so a read-then-write body cannot fail with a busy error that the busy handler never sees.
// A failing body, or a failing COMMIT, rolls everything back and returns that error. Inside a
// transaction already open on the connection, the body runs in a savepoint of it instead, and
// a failure undoes the body's writes alone.
template <typename Body>
[[nodiscard]] auto with_transaction(Connection& connection, Body&& body)
    -> std::invoke_result_t<Body&, Connection&> {
  if (connection.in_transaction()) {
    LW_TRY(connection.exec("SAVEPOINT nested_body"));
    auto result = body(connection);
    if (!result && connection.in_transaction()) {
      // A failed undo leaves the outer transaction to roll back, which the pool makes sure of.
      (void)connection.exec("ROLLBACK TO nested_body");
    }
    if (connection.in_transaction()) {
      if (auto released = connection.exec("RELEASE nested_body"); !released && result)
        return std::unexpected(released.error());
    }
    return result;
  }
  LW_TRY(connection.exec("BEGIN IMMEDIATE"));
  auto result = body(connection);
  if (!result) {
    // The body's error is the one reported; a failed ROLLBACK leaves the pool to close it.
    if (connection.in_transaction()) (void)connection.exec("ROLLBACK");
    return result;
  }
  if (auto committed = connection.exec("COMMIT"); !committed) {
    // A COMMIT refused with BUSY leaves the transaction open.
    if (connection.in_transaction()) (void)connection.exec("ROLLBACK");
    return std::unexpected(committed.error());
  }
  return result;
}

}  // namespace lumenwick::database
