/*
 * Keeps the single user_stats row and, beside it in the key-value store, a record of how much each
 * device added to or took back from minutes and points. A local change runs its SQL, credits this
 * device with the difference between the row before and after, and queues the whole record, in one
 * pool transaction. A pulled record goes the other way: both sides' totals are split into a base
 * and the credits, the credits are joined per device, and the totals are built up again. That way
 * work done on two devices at once adds up instead of one overwriting the other.
 */
#include "core/database/stats.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/payloads.hpp"
#include "core/database/pool_transaction.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/sqlite.hpp"
#include "core/device.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

// StatsReader finds columns by these names, so a column renamed here must be renamed in
// read_stats_row too.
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
  // Kept as stored text; to_user_stats parses it.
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
    // On a failure the target keeps its earlier value; the caller learns of it from error().
    if (auto value = integer(column)) out = *value;
  }

  void operator()(std::string_view column, std::int32_t& out) {
    auto value = integer(column);
    if (!value) return;
    // Checked before the cast, which would otherwise silently turn a value such as 2147483648 into
    // a negative one.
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
    // The type is taken before the text is fetched, since sqlite3_column_text may convert the
    // value and make a later type query meaningless.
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
    // This is what makes the first error stick: each later read ends here and cannot replace it.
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

util::Result<StatsRow> read_stats_row(sqlite3_stmt* statement) {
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
  // One check after all the reads is enough, because the reader holds on to its first error.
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
    // A date that does not parse leaves the field unset and does not fail the row, so the counters
    // stay readable.
    if (auto date = util::parse_date(*row.last_active_date)) stats.last_active_date = *date;
  }
  stats.level = row.level;
  stats.total_xp = row.total_xp;
  stats.adjust_gen = row.adjust_gen;
  return stats;
}

// 9007199254740991, the top of the range in which a double holds every integer exactly, so a JSON
// reader that uses doubles does not round a counter.
constexpr std::int64_t kMaxCounter = (std::int64_t{1} << 53) - 1;
// Counts bytes, not characters, so an id with non-ASCII letters reaches the limit sooner.
constexpr std::size_t kMaxDeviceIdBytes = 200;

// Ties each counter's JSON name to its field. Reading, writing, joining and the search for unknown
// members all loop over this table, but credited and credit_this_device name the fields themselves
// and need their own change when a counter is added. Renaming an entry makes counters already
// stored under the old name read as 0.
constexpr std::array<std::pair<std::string_view, std::int64_t DeviceCredit::*>, 4> kCounters{{
    {"minutes_added", &DeviceCredit::minutes_added},
    {"minutes_taken_back", &DeviceCredit::minutes_taken_back},
    {"points_added", &DeviceCredit::points_added},
    {"points_taken_back", &DeviceCredit::points_taken_back},
}};

// A pair of minutes and points, used for a sum of credits as well as for a base.
struct Totals {
  std::int64_t minutes = 0;
  std::int64_t points = 0;
};

// Adds up what each device gave, net of what it took back. With one device at 50 added and 10
// taken back and another at 20 added, the minutes come to 60. A device that took back more than it
// added counts as negative.
Totals credited(const DeviceCredits& credits) {
  Totals sum;
  for (const auto& [device, credit] : credits) {
    sum.minutes = util::saturating_add(
        sum.minutes, util::saturating_sub(credit.minutes_added, credit.minutes_taken_back));
    sum.points = util::saturating_add(
        sum.points, util::saturating_sub(credit.points_added, credit.points_taken_back));
  }
  return sum;
}

// The totals less the credits in them.
Totals base_of(std::int64_t minutes, std::int64_t points, const DeviceCredits& credits) {
  // With 100 minutes in the row and credits of 60, the base is 40: the part no device's credit
  // accounts for.
  const Totals sum = credited(credits);
  return {util::saturating_sub(minutes, sum.minutes), util::saturating_sub(points, sum.points)};
}

// Takes the larger value of each counter for each device. This works because a device's counters
// only grow, so the larger one is the later one, and joining the same record twice changes
// nothing. It is also why taking back has its own counter: 50 added and 10 taken back, joined with
// an older copy of 50 and 0, still nets 40, where a single net figure would jump back to 50.
DeviceCredits joined(DeviceCredits mine, const DeviceCredits& theirs) {
  for (const auto& [device, credit] : theirs) {
    // A device not seen before starts here with a new entry, which then takes over the other
    // side's counters.
    DeviceCredit& kept = mine[device];
    for (const auto& [name, counter] : kCounters)
      kept.*counter = std::max(kept.*counter, credit.*counter);
  }
  return mine;
}

util::Result<void> store_credits(Pool& pool, const DeviceCredits& credits) {
  return set_key_value(pool, kDeviceCreditsKey, util::write_json(device_credits_json(credits)));
}

// Moves this device's credit by what the totals moved from `before` to the row as it is now.
util::Result<void> credit_this_device(Pool& pool, const models::UserStats& before) {
  auto after = get_user_stats(pool);
  if (!after) return {};  // unreadable now: nothing to credit against, nor to queue
  // Measured from the row, not from the amount asked for, because the SQL may clamp. Taking back
  // 30 minutes from a row of 20 moves it by 20, and crediting 30 would push the base off by 10.
  const std::int64_t minutes =
      util::saturating_sub(after->total_focus_minutes, before.total_focus_minutes);
  const std::int64_t points = util::saturating_sub(after->points, before.points);
  if (minutes == 0 && points == 0) return {};
  // From here on a failure is returned, and change_stats then undoes the row's change with it.
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));
  DeviceCredits credits = stored_device_credits(pool);
  DeviceCredit& mine = credits[device.device_id];
  // A change of -20 raises the taken-back counter by 20 and leaves the added one alone, so neither
  // counter ever goes down, as joined requires.
  const auto move = [](std::int64_t delta, std::int64_t& added, std::int64_t& taken_back) {
    if (delta > 0) added = util::saturating_add(added, delta);
    if (delta < 0) taken_back = util::saturating_add(taken_back, util::saturating_sub(0, delta));
  };
  move(minutes, mine.minutes_added, mine.minutes_taken_back);
  move(points, mine.points_added, mine.points_taken_back);
  return store_credits(pool, credits);
}

// Reads the row and the credits afresh, so call it after both are written. It reports its failure
// and leaves the choice to the caller: change_stats drops it, while merge_pulled_account_stats
// fails with it.
util::Result<void> queue_stats(Pool& pool, sync_queue::QueueCounter counter) {
  LW_TRY_ASSIGN(auto stats, get_user_stats(pool));
  nlohmann::json payload = user_stats_to_sync_json(stats, pool.clock());
  payload[std::string(kDeviceCreditsMember)] = device_credits_json(stored_device_credits(pool));
  return sync_queue::queue_sync_operation(pool, models::SyncEntity::UserStats, util::kNilUuid,
                                          models::SyncOperation::Update, util::write_json(payload),
                                          counter);
}

// Unlike get_user_stats this inserts nothing: an empty result means there is no row, an error that
// the row could not be read.
util::Result<std::optional<models::UserStats>> read_existing_stats(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement, connection->prepare(kSelectStats));
  LW_TRY_ASSIGN(auto found, statement.step());
  if (!found) return std::optional<models::UserStats>{};
  LW_TRY_ASSIGN(auto row, read_stats_row(statement.handle()));
  return std::optional<models::UserStats>(to_user_stats(row));
}

// One change of the row: the statement and this device's credit commit together or not at all,
// and the row is queued in the same transaction. As before, a row that cannot be read is still
// changed, without credit or queueing, and a failed queueing is dropped: the next change queues
// the whole row again.
template <typename... Args>
util::Result<void> change_stats(Pool& pool, std::string_view sql, const Args&... args) {
  return with_pool_transaction(pool, [&]() -> util::Result<void> {
    // Has to come before the statement, or there would be no difference left to credit. The result
    // is kept without returning on an error, so that an unreadable row does not block the change.
    auto before = read_existing_stats(pool);
    {
      // The block gives the connection back before the credit step, which acquires its own.
      LW_TRY_ASSIGN(auto connection, pool.acquire());
      LW_TRY(execute(*connection, sql, args...));
    }
    if (before && *before) {
      if (auto credit = credit_this_device(pool, **before); !credit) return credit;
    }
    (void)queue_stats(pool, sync_queue::QueueCounter::reported);
    return {};
  });
}

}  // namespace

util::Result<models::UserStats> get_user_stats(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  {
    // The block finalizes the SELECT before the INSERT below runs on the same connection.
    LW_TRY_ASSIGN(auto statement, connection->prepare(kSelectStats));
    LW_TRY_ASSIGN(auto found, statement.step());
    if (found) {
      LW_TRY_ASSIGN(auto row, read_stats_row(statement.handle()));
      return to_user_stats(row);
    }
  }
  LW_TRY(execute(*connection,
                 "INSERT INTO user_stats (id, total_focus_minutes, tasks_completed, "
                 "current_streak_days, longest_streak_days, points, last_active_date, "
                 "level, total_xp) VALUES (1, 0, 0, 0, 0, 0, NULL, 1, 0)"));
  models::UserStats stats;
  // Mirrors the level in the INSERT above, which saves a second read; change the two together.
  stats.level = 1;
  return stats;
}

void queue_user_stats_change(Pool& pool, sync_queue::QueueCounter counter) {
  // A failure to queue never fails the statistics write.
  (void)queue_stats(pool, counter);
}

// Has three outcomes: empty when the record carries no credits at all, an error when they are
// malformed, and otherwise the credits. One bad device entry refuses the whole member, so a
// half-read set is never merged. A missing counter reads as 0 and unknown names are passed over.
util::Result<std::optional<DeviceCredits>> read_device_credits(const nlohmann::json& record) {
  if (!record.is_object()) return std::optional<DeviceCredits>{};
  const auto member = record.find(std::string(kDeviceCreditsMember));
  if (member == record.end()) return std::optional<DeviceCredits>{};
  const auto refused = [] {
    return std::unexpected(util::Error{"Value out of range: " + std::string(kDeviceCreditsMember)});
  };
  if (!member->is_object() || member->size() > kMaxCreditedDevices) return refused();
  DeviceCredits credits;
  for (const auto& [device, value] : member->items()) {
    if (device.empty() || device.size() > kMaxDeviceIdBytes || !value.is_object()) return refused();
    DeviceCredit& credit = credits[device];
    for (const auto& [name, counter] : kCounters) {
      const auto found = value.find(std::string(name));
      if (found == value.end()) continue;
      // True for signed and unsigned integers alike, but not for a number with a fraction part
      // such as 5.0.
      if (!found->is_number_integer()) return refused();
      // The two forms are compared in their own type: an unsigned value beyond the signed range,
      // read as signed, would come out negative.
      const bool is_unsigned = found->is_number_unsigned();
      if (is_unsigned
              ? found->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxCounter)
              : (found->get<std::int64_t>() < 0 || found->get<std::int64_t>() > kMaxCounter)) {
        return refused();
      }
      credit.*counter = is_unsigned ? static_cast<std::int64_t>(found->get<std::uint64_t>())
                                    : found->get<std::int64_t>();
    }
  }
  return std::optional<DeviceCredits>(std::move(credits));
}

// Collects, per device, the members that kCounters does not list: a device with "minutes_added"
// and "x" yields just "x". Devices with nothing unknown are left out, and input of the wrong shape
// gives an empty object, not an error.
nlohmann::json unknown_credit_members(const nlohmann::json& record) {
  nlohmann::json out = nlohmann::json::object();
  if (!record.is_object()) return out;
  const auto member = record.find(std::string(kDeviceCreditsMember));
  if (member == record.end() || !member->is_object()) return out;
  for (const auto& [device, value] : member->items()) {
    if (!value.is_object()) continue;
    nlohmann::json unknown = nlohmann::json::object();
    for (const auto& [name, counter] : value.items()) {
      const bool known = std::ranges::any_of(
          kCounters, [&name](const auto& entry) { return entry.first == name; });
      if (!known) unknown[name] = counter;
    }
    if (!unknown.empty()) out[device] = std::move(unknown);
  }
  return out;
}

// Writes every counter, zeros included, and returns the bare map of devices without the member
// name around it.
nlohmann::json device_credits_json(const DeviceCredits& credits) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [device, credit] : credits) {
    nlohmann::json counters = nlohmann::json::object();
    for (const auto& [name, counter] : kCounters) counters[std::string(name)] = credit.*counter;
    out[device] = std::move(counters);
  }
  return out;
}

// Missing, unparsable or refused text reads as no credits, so callers have no error to handle.
DeviceCredits stored_device_credits(Pool& pool) {
  auto text = get_key_value(pool, kDeviceCreditsKey);
  if (!text || !*text) return {};
  auto value = util::parse_json_document(**text);
  if (!value) return {};
  // The stored text is the bare map, so it is wrapped under its member name to pass through the
  // same checks as a pulled record.
  auto credits =
      read_device_credits(nlohmann::json{{std::string(kDeviceCreditsMember), std::move(*value)}});
  return credits && *credits ? std::move(**credits) : DeviceCredits{};
}

// Say this row has 100 minutes, 50 of them credited to device A, and the pulled one has 90, 40 of
// them credited to B. Both bases are 50, the joined credits are 90, and the result is 140. Without
// pulled credits, the outcome of merge_pulled_stats stands as it is.
util::Result<void> merge_pulled_account_stats(Pool& pool, const PulledStats& incoming,
                                              const std::optional<DeviceCredits>& credits) {
  return with_pool_transaction(pool, [&]() -> util::Result<void> {
    // Read ahead of merge_pulled_stats, because our base must come from the totals as they were
    // before the merge touches the row.
    LW_TRY_ASSIGN(auto before, get_user_stats(pool));
    DeviceCredits mine = stored_device_credits(pool);
    if (auto merged = merge_pulled_stats(pool, incoming); !merged) return merged;
    if (credits) {
      const Totals theirs = base_of(incoming.total_focus_minutes, incoming.points, *credits);
      const Totals ours = base_of(before.total_focus_minutes, before.points, mine);
      Totals base = ours;
      // The higher adjust_gen decides the base outright, even when its base is the smaller one.
      // Only at equal generations does the larger value win, for minutes and points separately.
      // With a lower incoming generation our base stays.
      if (incoming.adjust_gen > before.adjust_gen) {
        base = theirs;
      } else if (incoming.adjust_gen == before.adjust_gen) {
        base = {std::max(ours.minutes, theirs.minutes), std::max(ours.points, theirs.points)};
      }
      DeviceCredits all = joined(mine, *credits);
      const Totals sum = credited(all);
      LW_TRY_ASSIGN(auto connection, pool.acquire());
      LW_TRY(execute(*connection,
                     "UPDATE user_stats SET total_focus_minutes = ?, points = ? WHERE id = 1",
                     util::saturating_add(base.minutes, sum.minutes),
                     util::saturating_add(base.points, sum.points)));
      // Gives the connection back, since storing the credits and reading the row again each
      // acquire one.
      connection = {};
      // Skips the write when the pull brought no new credit. Otherwise `mine` follows what was
      // stored, as the comparison below needs the current credits.
      if (all != mine) {
        if (auto stored = store_credits(pool, all); !stored) return stored;
        mine = std::move(all);
      }
    }
    LW_TRY_ASSIGN(auto after, get_user_stats(pool));
    // Queues only when this device ends up with something the pulled record lacks. Without this
    // check, two devices already in agreement would keep sending each other the same record. A
    // record pulled without credits matches only if this device has none either.
    if (to_row(after) == incoming && mine == credits.value_or(DeviceCredits{})) return {};
    return queue_stats(pool, sync_queue::QueueCounter::reported);
  });
}

// A negative amount works as well: the drop is booked under points_taken_back.
util::Result<void> add_points(Pool& pool, std::int64_t points) {
  return change_stats(pool, "UPDATE user_stats SET points = points + ? WHERE id = 1", points);
}

// Both totals stop at 0, and the credit follows what really came off. Raising adjust_gen makes
// this device's base win over a device still at a lower generation.
util::Result<void> take_back_focus_credit(Pool& pool, std::int64_t minutes, std::int64_t points) {
  return change_stats(pool,
                      "UPDATE user_stats SET total_focus_minutes = MAX(0, "
                      "total_focus_minutes - ?), points = MAX(0, points - ?), "
                      "adjust_gen = adjust_gen + 1 WHERE id = 1",
                      minutes, points);
}

// Moves neither minutes nor points, so no credit is written, but the record is still queued.
util::Result<void> increment_tasks_completed(Pool& pool) {
  return change_stats(pool,
                      "UPDATE user_stats SET tasks_completed = tasks_completed + 1 WHERE id = 1");
}

// The streak depends on the last active date. With today the 10th and a streak of 4, activity
// already on the 10th leaves it at 4, a last date of the 8th or 9th makes it 5, and the 7th, an
// earlier date or NULL starts again at 1. Dates are compared as text, which orders correctly while
// the year comes first and each part has a fixed width.
util::Result<void> add_focus_time(Pool& pool, std::int64_t minutes) {
  // Nothing at all happens for zero or less: the streak and the last active date stay too.
  if (minutes <= 0) return {};
  // Computed once and bound to all five date placeholders, so a day change during the call cannot
  // split the statement between two dates.
  const std::string today = util::format_date(util::logical_date(pool.clock().now()));
  // Every SET reads the row as it was before the update, so the longest streak compares
  // against the streak this statement computes, not the stored one.
  return change_stats(pool,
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
}

}  // namespace lumenwick::database
