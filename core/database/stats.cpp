#include "core/database/stats.hpp"

#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/payloads.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

constexpr std::string_view kSelectStats =
    "SELECT total_focus_minutes, tasks_completed, current_streak_days, "
    "longest_streak_days, points, last_active_date, level, total_xp, adjust_gen FROM user_stats "
    "WHERE id = 1";

// The row as stored, read by column name.
struct StatsRow {
  std::int64_t total_focus_minutes = 0;
  std::int64_t tasks_completed = 0;
  std::int32_t current_streak_days = 0;
  std::int32_t longest_streak_days = 0;
  std::int64_t points = 0;
  std::optional<std::string> last_active_date;
  std::int32_t level = 0;
  std::int64_t total_xp = 0;
  std::int64_t adjust_gen = 0;
};

// Decodes the columns in the order asked; after the first failure nothing more is decoded.
// Integers accept INTEGER (NULL reads 0), text accepts TEXT (NULL reads absent), as the other
// row records do.
class StatsReader {
 public:
  explicit StatsReader(sqlite3_stmt* statement) : m_statement(statement) {}

  void operator()(std::string_view column, std::int64_t& out) {
    if (auto value = integer(column)) out = *value;
  }

  void operator()(std::string_view column, std::int32_t& out) {
    auto value = integer(column);
    if (!value) return;
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
      fail(column, "out of range integral type conversion attempted");
      return;
    }
    out = static_cast<std::int32_t>(*value);
  }

  void operator()(std::string_view column, std::optional<std::string>& out) {
    const int index = find(column);
    if (index < 0) return;
    const int type = sqlite3_column_type(m_statement, index);
    if (type == SQLITE_NULL) {
      out.reset();
      return;
    }
    if (type != SQLITE_TEXT) {
      mismatch(column, "TEXT", type);
      return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    out = std::string(bytes != nullptr ? bytes : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index)));
  }

  const std::optional<util::Error>& error() const { return m_error; }

 private:
  int find(std::string_view column) {
    if (m_error) return -1;
    const int count = sqlite3_column_count(m_statement);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(m_statement, i);
      if (name != nullptr && column == name) return i;
    }
    m_error = util::Error{"no column found for name: " + std::string(column)};
    return -1;
  }

  std::optional<std::int64_t> integer(std::string_view column) {
    const int index = find(column);
    if (index < 0) return std::nullopt;
    const int type = sqlite3_column_type(m_statement, index);
    if (type == SQLITE_NULL) return 0;
    if (type != SQLITE_INTEGER) {
      mismatch(column, "INTEGER", type);
      return std::nullopt;
    }
    return sqlite3_column_int64(m_statement, index);
  }

  void fail(std::string_view column, std::string_view reason) {
    m_error = column_decode_error(column, reason);
  }

  void mismatch(std::string_view column, std::string_view expected, int found) {
    fail(column, type_mismatch(expected, found));
  }

  sqlite3_stmt* m_statement;
  std::optional<util::Error> m_error;
};

[[nodiscard]] util::Result<StatsRow> read_stats_row(sqlite3_stmt* statement) {
  StatsRow row;
  StatsReader read(statement);
  read("total_focus_minutes", row.total_focus_minutes);
  read("tasks_completed", row.tasks_completed);
  read("current_streak_days", row.current_streak_days);
  read("longest_streak_days", row.longest_streak_days);
  read("points", row.points);
  read("last_active_date", row.last_active_date);
  read("level", row.level);
  read("total_xp", row.total_xp);
  read("adjust_gen", row.adjust_gen);
  if (read.error()) return std::unexpected(*read.error());
  return row;
}

models::UserStats to_user_stats(const StatsRow& row) {
  models::UserStats stats;
  stats.total_focus_minutes = row.total_focus_minutes;
  stats.tasks_completed = row.tasks_completed;
  stats.current_streak_days = row.current_streak_days;
  stats.longest_streak_days = row.longest_streak_days;
  stats.points = row.points;
  if (row.last_active_date) {
    if (auto date = util::parse_date(*row.last_active_date)) stats.last_active_date = *date;
  }
  stats.level = row.level;
  stats.total_xp = row.total_xp;
  stats.adjust_gen = row.adjust_gen;
  return stats;
}

// One statement on a pooled connection of its own.
template <typename... Args>
[[nodiscard]] util::Result<void> run_update(Pool& pool, std::string_view sql, const Args&... args) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto changed = execute(**connection, sql, args...);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

[[nodiscard]] util::Result<models::UserStats> get_user_stats(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  {
    auto statement = (*connection)->prepare(kSelectStats);
    if (!statement) return std::unexpected(statement.error());
    auto found = statement->step();
    if (!found) return std::unexpected(found.error());
    if (*found) {
      auto row = read_stats_row(statement->handle());
      if (!row) return std::unexpected(row.error());
      return to_user_stats(*row);
    }
  }
  auto inserted = execute(**connection,
                          "INSERT INTO user_stats (id, total_focus_minutes, tasks_completed, "
                          "current_streak_days, longest_streak_days, points, last_active_date, "
                          "level, total_xp) VALUES (1, 0, 0, 0, 0, 0, NULL, 1, 0)");
  if (!inserted) return std::unexpected(inserted.error());
  models::UserStats stats;
  stats.level = 1;
  return stats;
}

void queue_user_stats_change(Pool& pool, sync_queue::QueueCounter counter) {
  auto stats = get_user_stats(pool);
  if (!stats) return;
  const std::string payload = util::write_json(user_stats_to_sync_json(*stats, pool.clock()));
  // A failure to queue never fails the statistics write.
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::UserStats, util::kNilUuid,
                                         models::SyncOperation::Update, payload, counter);
}

[[nodiscard]] util::Result<void> add_points(Pool& pool, std::int64_t points) {
  if (auto updated =
          run_update(pool, "UPDATE user_stats SET points = points + ? WHERE id = 1", points);
      !updated)
    return updated;
  queue_user_stats_change(pool);
  return {};
}

[[nodiscard]] util::Result<void> take_back_focus_credit(Pool& pool, std::int64_t minutes,
                                                        std::int64_t points) {
  if (auto updated = run_update(pool,
                                "UPDATE user_stats SET total_focus_minutes = MAX(0, "
                                "total_focus_minutes - ?), points = MAX(0, points - ?), "
                                "adjust_gen = adjust_gen + 1 WHERE id = 1",
                                minutes, points);
      !updated)
    return updated;
  queue_user_stats_change(pool);
  return {};
}

[[nodiscard]] util::Result<void> increment_tasks_completed(Pool& pool) {
  if (auto updated = run_update(
          pool, "UPDATE user_stats SET tasks_completed = tasks_completed + 1 WHERE id = 1");
      !updated)
    return updated;
  queue_user_stats_change(pool);
  return {};
}

[[nodiscard]] util::Result<void> add_focus_time(Pool& pool, std::int64_t minutes) {
  if (minutes <= 0) return {};
  const std::string today = util::format_date(util::logical_date(pool.clock().now()));
  // Every SET reads the row as it was before the update, so the longest streak compares
  // against the streak this statement computes, not the stored one.
  if (auto updated = run_update(pool,
                                "UPDATE user_stats SET "
                                "total_focus_minutes = total_focus_minutes + ?, "
                                "current_streak_days = CASE "
                                "WHEN last_active_date = ? THEN current_streak_days "
                                "WHEN last_active_date >= date(?, '-2 day') "
                                "THEN current_streak_days + 1 ELSE 1 END, "
                                "longest_streak_days = MAX(longest_streak_days, CASE "
                                "WHEN last_active_date = ? THEN current_streak_days "
                                "WHEN last_active_date >= date(?, '-2 day') "
                                "THEN current_streak_days + 1 ELSE 1 END), "
                                "last_active_date = ? WHERE id = 1",
                                minutes, today, today, today, today, today);
      !updated)
    return updated;
  queue_user_stats_change(pool);
  return {};
}

}  // namespace lumenwick::database
