#pragma once

// The SQL a synced row's own statements take from its field list (core/models/fields.hpp), so
// that a new field is read and edited without another column list to keep: the columns a SELECT
// reads, and the assignments of an edit with its values bound. Each goes in the list's order.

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

// Hands each(column, member) every field an edit rewrites: the synced ones but the id, the
// creation time and those marked NotEdited.
template <typename Each>
struct EditedColumns {
  Each& each;

  template <typename T, typename... Markers>
  void operator()(std::string_view /*column*/, T& /*member*/, const models::wire::Local& /*key*/,
                  const Markers&... /*markers*/) {}

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view column, T& member, const Spelling& /*spelling*/,
                  const Markers&... /*markers*/) {
    if constexpr (!kMarked<models::wire::NotEdited, Markers...>) {
      if (column != "id" && column != "created_at") each(column, member);
    }
  }
};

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
[[nodiscard]] util::Result<std::int64_t> execute_edit(Connection& connection, std::string_view sql,
                                                      const R& row, const After&... after) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 0;
  util::Result<void> bound;
  auto bind = [&](std::string_view /*column*/, const auto& member) {
    if (bound) bound = statement->bind(++index, member);
  };
  detail::EditedColumns<decltype(bind)> edited{bind};
  models::fields(row, edited);
  ((bound = bound ? statement->bind(++index, after) : bound), ...);
  if (!bound) return std::unexpected(bound.error());
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
  }
  return connection.changes();
}

}  // namespace lumenwick::database
