/*
 * Carries out the SQLite calls behind Statement and Connection and turns their result codes into
 * errors. A connection prepares a statement, which is then bound, stepped and read column by
 * column; a failing call asks the connection for its latest error, so the error has to be built
 * before another call on that connection replaces it. The callers that must decide on a failure
 * get the extended code back through error_code.
 */
#include "core/database/sqlite.hpp"

#include <limits>

namespace lumenwick::database {

util::Error sqlite_error(std::string_view message, int extended_code) {
  // The code stays in the text the user sees, and travels beside it for the callers that decide.
  const int primary = extended_code & 0xff;
  // An extended code keeps its primary code in the low byte: 517 is 2 * 256 + 5, so it counts as
  // SQLITE_BUSY.
  const bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  return util::Error{std::string(message) + " (code: " + std::to_string(extended_code) + ")",
                     busy ? util::ErrorKind::DatabaseBusy : util::ErrorKind::Database,
                     extended_code};
}

util::Error sqlite_error(sqlite3* db) {
  // SQLite leaves no handle only when it could not allocate one, hence the out-of-memory code.
  if (!db) return sqlite_error(sqlite3_errstr(SQLITE_NOMEM), SQLITE_NOMEM);
  return sqlite_error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

std::optional<int> error_code(const util::Error& error) {
  // Errors of other kinds yield nothing, so their code field is never taken for an SQLite code.
  if (error.kind != util::ErrorKind::Database && error.kind != util::ErrorKind::DatabaseBusy)
    return std::nullopt;
  return error.code;
}

bool is_disk_full(const util::Error& error) {
  const std::optional<int> code = error_code(error);
  return code && (*code & 0xff) == SQLITE_FULL;
}

namespace {

util::Result<void> check_bind(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(db ? sqlite_error(db) : sqlite_error(sqlite3_errstr(rc), rc));
}

}  // namespace

util::Result<void> Statement::bind(int index, std::nullopt_t) {
  return check_bind(m_db, sqlite3_bind_null(m_statement, index));
}

util::Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(m_db, sqlite3_bind_int64(m_statement, index, value));
}

util::Result<void> Statement::bind(int index, double value) {
  return check_bind(m_db, sqlite3_bind_double(m_statement, index, value));
}

util::Result<void> Statement::bind(int index, std::string_view value) {
  // The length is passed on as an int; a longer text would be cut or turn negative in the cast.
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected(sqlite_error(sqlite3_errstr(SQLITE_TOOBIG), SQLITE_TOOBIG));
  // A non-null pointer even for empty text, so it binds '' and not NULL.
  const char* data = value.data() ? value.data() : "";
  return check_bind(m_db, sqlite3_bind_text(m_statement, index, data,
                                            static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

util::Result<bool> Statement::step() {
  const int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(m_db));
}

void Statement::reset() {
  sqlite3_reset(m_statement);
  // sqlite3_reset keeps the bound values, so without this a parameter left unbound in the next run
  // would reuse the old one.
  sqlite3_clear_bindings(m_statement);
}

std::optional<std::string> Statement::column_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  // The text is fetched before its size: the fetch may convert the value, and the byte count must
  // be that of the converted form. Building by size keeps embedded NUL bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
  const int size = sqlite3_column_bytes(m_statement, column);
  return std::string(text ? text : "", static_cast<std::size_t>(size));
}

util::Result<Connection> Connection::open(const std::string& filename) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and has to be closed. The
    // error is therefore copied out first.
    util::Error error = db ? sqlite_error(db) : sqlite_error(sqlite3_errstr(rc), rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

void Connection::close() {
  // The member is cleared as it is closed, so a second close does nothing. With close_v2, a
  // statement still alive delays the real closing until it is finalized.
  if (m_db) sqlite3_close_v2(std::exchange(m_db, nullptr));
}

util::Result<void> Connection::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // sqlite_error copies the message into a string, so SQLite's buffer can be freed afterwards.
  util::Error error =
      message ? sqlite_error(message, sqlite3_extended_errcode(m_db)) : sqlite_error(m_db);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

util::Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length goes along because a string_view need not end in NUL.
  const int rc =
      sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::unexpected(sqlite_error(m_db));
  }
  return Statement(m_db, statement);
}

}  // namespace lumenwick::database
