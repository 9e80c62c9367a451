#pragma once

// The SQL a synced row's own statements take from its field list (core/models/fields.hpp), so
// that a new field is read, inserted and edited without another column list to keep: the columns
// a SELECT reads, the insert of every column and the assignments of an edit, with their values
// bound. Each goes in the list's order.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/database/columns.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/fields.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

namespace detail {

template <typename Marker, typename... Markers>
inline constexpr bool kMarked = (std::is_same_v<Markers, Marker> || ...);

// Hands each(column, member) every field the row's table has a column for.
template <typename Each>
struct StoredColumns {
  Each& each;

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view column, T& member, const Spelling& /*spelling*/,
                  const Markers&... /*markers*/) {
    if constexpr (!kMarked<models::wire::Joined, Markers...>) each(column, member);
  }
};

// Hands each(column, member) every field an edit rewrites: each column but the id, the creation
// time and those marked NotEdited.
template <typename Each>
struct EditedColumns {
  Each& each;

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view column, T& member, const Spelling& /*spelling*/,
                  const Markers&... /*markers*/) {
    if constexpr (!kMarked<models::wire::NotEdited, Markers...> &&
                  !kMarked<models::wire::Joined, Markers...>) {
      if (column != "id" && column != "created_at") each(column, member);
    }
  }
};

// Binds each member handed to it to the statement's next parameter; after a failure, none.
class NextBinder {
 public:
  explicit NextBinder(Statement& statement) : m_statement(statement) {}

  template <typename T>
  void operator()(std::string_view /*column*/, const T& member) {
    if (m_bound) m_bound = m_statement.bind(++m_index, member);
  }

  [[nodiscard]] const util::Result<void>& bound() const { return m_bound; }

 private:
  Statement& m_statement;
  int m_index = 0;
  util::Result<void> m_bound;
};

// Steps the statement to its end; the rows it changed.
inline util::Result<std::int64_t> run_to_end(Connection& connection, Statement& statement) {
  while (true) {
    LW_TRY_ASSIGN(auto stepped, statement.step());
    if (!stepped) return connection.changes();
  }
}

}  // namespace detail

// The table's columns of the row, each after `prefix` (the table's name in a join), with ", "
// between them.
template <SyncedRow R>
std::string column_list(std::string_view prefix = {}) {
  R row{};
  std::string list;
  auto add = [&](std::string_view column, const auto& /*member*/) {
    if (!list.empty()) list += ", ";
    list.append(prefix).append(column);
  };
  detail::StoredColumns<decltype(add)> columns{add};
  models::fields(row, columns);
  return list;
}

// "column = ?" for each field an edit rewrites, with ", " between them.
template <SyncedRow R>
std::string edit_assignments() {
  R row{};
  std::string list;
  auto add = [&](std::string_view column, const auto& /*member*/) {
    if (!list.empty()) list += ", ";
    list.append(column).append(" = ?");
  };
  detail::EditedColumns<decltype(add)> edited{add};
  models::fields(row, edited);
  return list;
}

// Runs `sql`, an edit whose assignments are edit_assignments<R>(), with the row's edited fields
// bound in order and then `after` (the values of its WHERE clause); the rows changed.
template <SyncedRow R, typename... After>
util::Result<std::int64_t> execute_edit(Connection& connection, std::string_view sql, const R& row,
                                        const After&... after) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  detail::NextBinder binder(statement);
  detail::EditedColumns<detail::NextBinder> edited{binder};
  models::fields(row, edited);
  (binder(std::string_view{}, after), ...);
  if (const auto& bound = binder.bound(); !bound) return std::unexpected(bound.error());
  return detail::run_to_end(connection, statement);
}

// "INSERT INTO <table> (<column_list>) VALUES (?, …)": every column of the row.
template <SyncedRow R>
std::string insert_columns() {
  std::string values;
  R row{};
  auto add = [&](std::string_view /*column*/, const auto& /*member*/) {
    values += values.empty() ? "?" : ", ?";
  };
  detail::StoredColumns<decltype(add)> columns{add};
  models::fields(row, columns);
  return "INSERT INTO " + std::string(R::kTable) + " (" + column_list<R>() + ") VALUES (" + values +
         ")";
}

// Runs insert_columns<R>() with every column of the row bound in order.
template <SyncedRow R>
util::Result<void> execute_insert(Connection& connection, std::string_view sql, const R& row) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  detail::NextBinder binder(statement);
  detail::StoredColumns<detail::NextBinder> columns{binder};
  models::fields(row, columns);
  if (const auto& bound = binder.bound(); !bound) return std::unexpected(bound.error());
  LW_TRY(detail::run_to_end(connection, statement));
  return {};
}

}  // namespace lumenwick::database
