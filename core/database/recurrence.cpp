/*
 * Stores recurrence rules and the dated occurrences made from them, and moves those occurrences
 * through their statuses. generate_occurrences() turns a rule into one pending row for each
 * matching day of a window that starts no earlier than today. Rows leave the pending state through
 * update_occurrence_status(), or through mark_missed_occurrences() once their start plus duration
 * has passed. Queries narrow rows by stored date text, which sorts in calendar order, and the
 * exact moment is then judged in C++ from occurrence_due_at(). Of the writes here, only
 * update_occurrence_status() puts a change on the sync queue.
 */
#include "core/database/recurrence.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/database/pulled.hpp"
#include "core/database/recurrence_rules.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/text.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {
namespace {

using std::chrono::sys_days;

// The last date "%Y-%m-%d" can write; a longer look ahead stops here.
constexpr util::Date kLastDate{std::chrono::year{9999}, std::chrono::December,
                               std::chrono::day{31}};

// Counts rows of every status, so completed, skipped and missed occurrences use up a rule's count
// limit as well.
constexpr std::string_view kCountBefore =
    "SELECT COUNT(*) FROM task_occurrences WHERE recurrence_id = ? AND scheduled_date < ?";
constexpr std::string_view kDatesWithin =
    "SELECT scheduled_date FROM task_occurrences WHERE recurrence_id = ? AND scheduled_date >= ? "
    "AND scheduled_date <= ?";
// A plain INSERT fails on a clash with an existing row, which is why generate_occurrences() first
// reads the dates already present. The column order must match the bind_all() call in
// insert_occurrence().
constexpr std::string_view kInsertOccurrence =
    "INSERT INTO task_occurrences (id, recurrence_id, scheduled_date, scheduled_time, status, "
    "completed_at, skipped_reason, is_exception, exception_title, exception_time) VALUES (?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?)";

// Candidates only: whether start plus duration has passed is judged on instants.
constexpr std::string_view kPendingTimed =
    "SELECT o.id, o.scheduled_date, o.scheduled_time, COALESCE((SELECT r.duration_minutes FROM "
    "recurrence_rules r WHERE r.id = o.recurrence_id), 30) FROM task_occurrences o WHERE o.status "
    "= 'pending' AND o.scheduled_time IS NOT NULL AND o.scheduled_date <= ?";
// Pending is tested again at the write, so a row that was completed or skipped after the
// candidates were read keeps its new status.
constexpr std::string_view kMarkOneMissed =
    "UPDATE task_occurrences SET status = 'missed' WHERE id = ? AND status = 'pending'";

// Setting the status a row already has changes nothing, not even its completion time or reason.
// The zero change count tells update_occurrence_status() that there is nothing to queue.
constexpr std::string_view kUpdateStatus =
    "UPDATE task_occurrences SET status = ?, completed_at = ?, skipped_reason = ? WHERE id = ? AND "
    "status != ?";

// Candidates by local date; the window itself is judged on instants. The date list keeps
// idx_occurrences_date usable.
constexpr std::string_view kDueNow =
    "SELECT o.id, o.recurrence_id, o.scheduled_date, o.scheduled_time, o.status, o.completed_at, "
    "o.skipped_reason, o.is_exception, o.exception_title, o.exception_time, "
    "COALESCE(o.exception_title, t.title) AS task_title FROM task_occurrences o JOIN "
    "recurrence_rules r ON o.recurrence_id = r.id JOIN tasks t ON r.task_template_id = t.id WHERE "
    "o.scheduled_date IN (?, ?) AND o.status = 'pending' AND o.scheduled_time IS NOT NULL ORDER BY "
    "o.scheduled_date ASC, o.scheduled_time ASC";

// "%H:%M:%S": the stored form has whole seconds only.
std::string hms(util::TimeOfDay time) {
  time.nanosecond = 0;
  return util::format_time(time);
}

// A text column read by name with the row records' rules: NULL reads "", anything but valid
// UTF-8 TEXT fails with their messages.
util::Result<std::string> read_text_column(sqlite3_stmt* statement, std::string_view name) {
  // Finds a column that the query adds beside the row record's own, such as task_title. The first
  // column of that name wins.
  int index = -1;
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    const char* column = sqlite3_column_name(statement, i);
    if (column != nullptr && name == column) {
      index = i;
      break;
    }
  }
  if (index < 0)
    return std::unexpected(util::Error{"no column found for name: " + std::string(name)});
  switch (const int type = sqlite3_column_type(statement, index)) {
    case SQLITE_NULL:
      return std::string();
    case SQLITE_TEXT:
      break;
    default:
      return std::unexpected(column_decode_error(name, type_mismatch("TEXT", type)));
  }
  // The text is fetched before its size, because fetching may convert the value and the size must
  // describe the converted bytes. Building the string from that size also keeps a NUL inside the
  // text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
  std::string value = bytes != nullptr ? std::string(bytes, size) : std::string();
  std::size_t pos = 0;
  // `pos` stays at the start of the sequence being decoded, so the error gives its byte offset:
  // "ab" followed by a stray 0xFF reports byte 2.
  while (pos < value.size()) {
    const util::Utf8Step step = util::decode_utf8(value, pos);
    if (!step.valid) {
      return std::unexpected(
          column_decode_error(name, "invalid UTF-8 at byte " + std::to_string(pos)));
    }
    pos += step.length;
  }
  return value;
}

// The first COUNT(*) of a statement prepared once and run for each date.
util::Result<std::int64_t> count(Statement& statement, const std::string& rule_id,
                                 const std::string& date) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  statement.reset();
  LW_TRY(statement.bind_all(rule_id, date));
  LW_TRY_ASSIGN(auto row, statement.step());
  return row ? statement.column_int64(0) : 0;
}

util::Result<void> insert_occurrence(Statement& statement, const models::RecurrenceRule& rule,
                                     const std::string& rule_id, util::Date date) {
  std::optional<std::string> time;
  if (rule.time_of_day) time = hms(*rule.time_of_day);
  statement.reset();
  // The values follow the column order of kInsertOccurrence: the completion time and skip reason
  // start as NULL, is_exception as 0, and the two exception fields as NULL. A rule without a time
  // of day stores a NULL time, which keeps the row out of the missed and due-now queries.
  LW_TRY(statement.bind_all(util::to_string(occurrence_id(rule.id, date)), rule_id,
                            util::format_date(date), time,
                            models::name(models::OccurrenceStatus::Pending), std::nullopt,
                            std::nullopt, std::int64_t{0}, std::nullopt, std::nullopt));
  // The insert takes effect through stepping, so the statement is stepped until it reports no more
  // rows.
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) return {};
  }
}

// The last day of the look-ahead window, before the rule's own end date is applied.
util::Date horizon(util::Date today, std::int64_t days_ahead) {
  // Comparing day counts before adding keeps a huge days_ahead from overflowing the date
  // arithmetic. From 10 March, a days_ahead of 7 gives 17 March, and as both ends are included the
  // window holds eight days.
  const std::int64_t room = (sys_days(kLastDate) - sys_days(today)).count();
  if (days_ahead >= room) return kLastDate;
  return util::Date{sys_days(today) + std::chrono::days(days_ahead)};
}

}  // namespace

util::Result<std::optional<models::RecurrenceRule>> get_recurrence_rule(Pool& pool,
                                                                        const util::Uuid& id,
                                                                        const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows, query_rows<RecurrenceRuleRow>(
                               *connection, "SELECT * FROM recurrence_rules WHERE id = ?",
                               util::to_string(id)));
  // An unknown id is a success with an empty optional, not an error; generate_occurrences() turns
  // it into its own rule-not-found error.
  if (rows.empty()) return std::optional<models::RecurrenceRule>{};
  return std::optional(to_model(std::move(rows.front()), clock));
}

util::Result<std::vector<models::RecurrenceRule>> get_recurrence_rules(Pool& pool, RuleSet which,
                                                                       const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Skip leaves out rows that cannot be read, so one bad rule does not hide the rest.
  LW_TRY_ASSIGN(auto rows,
                query_rows<RecurrenceRuleRow, UnreadableRow::Skip>(
                    *connection, which == RuleSet::ActiveOnly
                                     ? "SELECT * FROM recurrence_rules WHERE is_active = 1"
                                     : "SELECT * FROM recurrence_rules"));
  std::vector<models::RecurrenceRule> rules;
  rules.reserve(rows.size());
  for (auto& row : rows) rules.push_back(to_model(std::move(row), clock));
  return rules;
}

util::Result<std::optional<models::TaskOccurrence>> get_occurrence(Pool& pool, const util::Uuid& id,
                                                                   const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows, query_rows<TaskOccurrenceRow>(
                               *connection, "SELECT * FROM task_occurrences WHERE id = ?",
                               util::to_string(id)));
  if (rows.empty()) return std::optional<models::TaskOccurrence>{};
  return std::optional(to_model(std::move(rows.front()), clock));
}

// insert_row() is called with its default conflict mode, so a rule whose id is already stored
// fails instead of being replaced.
util::Result<void> create_recurrence_rule(Pool& pool, const models::RecurrenceRule& rule) {
  return insert_row(pool, to_row(rule));
}

// The rule's row stays, only switched off, and occurrences that are no longer pending stay as
// history. An unknown id matches no row in either statement and still succeeds.
util::Result<void> delete_recurrence_rule(Pool& pool, const util::Uuid& id) {
  const std::string key = util::to_string(id);
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  if (auto deactivated =
          execute(*connection, "UPDATE recurrence_rules SET is_active = 0 WHERE id = ?", key);
      !deactivated) {
    return std::unexpected(deactivated.error());
  }
  // Runs after the switch-off, so if this delete fails the rule is already inactive and
  // generate_occurrences() adds nothing more for it.
  LW_TRY(execute(*connection,
                 "DELETE FROM task_occurrences WHERE recurrence_id = ? AND status = 'pending'",
                 key));
  return {};
}

// Both end dates are included, and a start after the end gives an empty list. SQLite sorts NULL
// first, so occurrences without a time lead their day.
util::Result<std::vector<models::TaskOccurrence>> get_occurrences_for_date_range(
    Pool& pool, util::Date start, util::Date end, const util::Clock& clock) {
  // Declared outside the block so the connection goes back to the pool before the rows are
  // converted.
  std::vector<TaskOccurrenceRow> rows;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(auto read, query_rows<TaskOccurrenceRow, UnreadableRow::Skip>(
                                 *connection,
                                 "SELECT * FROM task_occurrences WHERE scheduled_date >= ? AND "
                                 "scheduled_date <= ? ORDER "
                                 "BY scheduled_date ASC, scheduled_time ASC",
                                 util::format_date(start), util::format_date(end)));
    rows = std::move(read);
  }
  std::vector<models::TaskOccurrence> occurrences;
  occurrences.reserve(rows.size());
  for (auto& row : rows) occurrences.push_back(to_model(std::move(row), clock));
  return occurrences;
}

util::Result<std::int64_t> generate_occurrences(Pool& pool, const util::Uuid& rule_id,
                                                std::int64_t days_ahead, const util::Clock& clock) {
  // The rule is read before this function takes its own connection, so it does not hold two from
  // the pool at once.
  LW_TRY_ASSIGN(auto found, get_recurrence_rule(pool, rule_id, clock));
  if (!found) return std::unexpected(util::Error{std::string(kRuleNotFound)});
  const models::RecurrenceRule& rule = *found;
  // An inactive rule or a negative look-ahead is not an error; it simply creates nothing.
  if (!rule.is_active || days_ahead < 0) return 0;

  const util::Date today = util::local_date(clock.now());
  util::Date end = horizon(today, days_ahead);
  if (rule.end_date && *rule.end_date < end) end = *rule.end_date;
  // With today the 10th, days_ahead 7, a rule start on the 12th and a rule end on the 15th, the
  // window is the 12th to the 15th. If the start falls after the end, the loop below does not run
  // and the result is 0.
  const util::Date start = std::max(today, rule.start_date);
  const std::string id_text = util::to_string(rule.id);

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // One transaction, so the window costs one commit rather than one per day. What was inserted
  // before a failing insert is still committed, as each insert once committed on its own; the
  // failure is returned after.
  std::optional<util::Error> failed;
  LW_TRY_ASSIGN(
      auto created,
      with_transaction(*connection, [&](Connection& db) -> util::Result<std::int64_t> {
        std::int64_t existing = 0;
        // Rows before the window are counted only for a rule with a limit; without one, `existing`
        // is never consulted.
        if (rule.end_after_count) {
          LW_TRY_ASSIGN(auto before, db.prepare(kCountBefore));
          LW_TRY_ASSIGN(auto counted, count(before, id_text, util::format_date(start)));
          existing = counted;
        }
        // The dates of the window that already have a row, read once.
        std::set<std::string> present;
        if (start <= end) {
          LW_TRY_ASSIGN(auto dates, db.prepare(kDatesWithin));
          if (auto bound =
                  dates.bind_all(id_text, util::format_date(start), util::format_date(end));
              !bound)
            return std::unexpected(bound.error());
          while (true) {
            LW_TRY_ASSIGN(auto row, dates.step());
            if (!row) break;
            // The stored text is compared with format_date() output below, so a date written in
            // another form would not be recognised as present.
            if (auto date = dates.column_text(0)) present.insert(std::move(*date));
          }
        }
        LW_TRY_ASSIGN(auto insert, db.prepare(kInsertOccurrence));

        std::int64_t made = 0;
        // Stepping in sys_days carries the loop over month and year ends.
        for (sys_days day = sys_days(start); day <= sys_days(end); day += std::chrono::days(1)) {
          const util::Date date{day};
          // A row already there counts against the limit whether or not the rule falls on its
          // date.
          if (present.contains(util::format_date(date))) {
            ++existing;
            continue;
          }
          if (!should_occur_on_date(rule, date)) continue;
          // With a limit of 5, three rows before the window and one already on its first day,
          // `existing` is 4. The next matching day is inserted and makes it 5, the matching day
          // after that stops the loop, and the result is 1.
          if (rule.end_after_count && existing >= *rule.end_after_count) break;
          if (auto inserted = insert_occurrence(insert, rule, id_text, date); !inserted) {
            // The error is kept aside while the lambda still returns a count, because
            // with_transaction() has to see a success for the earlier inserts to be committed.
            failed = inserted.error();
            break;
          }
          ++made;
          ++existing;
        }
        return made;
      }));
  if (failed) return std::unexpected(*failed);
  return created;
}

util::Result<std::int64_t> mark_missed_occurrences(Pool& pool, const util::Clock& clock) {
  const util::Instant now = clock.now();
  // Later dates have not started yet.
  const std::string today = util::format_date(util::local_date(now));
  LW_TRY_ASSIGN(auto connection, pool.acquire());

  // Ids are gathered first and updated after the block, so the SELECT is finished before its table
  // is written to.
  std::vector<std::string> missed;
  {
    LW_TRY_ASSIGN(auto statement, connection->prepare(kPendingTimed));
    LW_TRY(statement.bind_all(today));
    while (true) {
      LW_TRY_ASSIGN(auto row, statement.step());
      if (!row) break;
      // The query supplies 30 minutes when the rule is gone or has no duration.
      const std::int64_t minutes = statement.column_int64(3);
      if (minutes < 0) continue;
      const std::optional<std::string> id = statement.column_text(0);
      const std::optional<util::Instant> due = occurrence_due_at(
          statement.column_text(1).value_or(""), statement.column_text(2).value_or(""));
      // A row whose date and time give no instant is passed over and stays pending.
      if (!id || !due) continue;
      // Past the end of the range counts as never.
      if (minutes >
          std::chrono::duration_cast<std::chrono::minutes>(util::Instant::max() - *due).count()) {
        continue;
      }
      // The comparison is strict: a 30-minute occurrence due at 09:00 is still pending at exactly
      // 09:30 and missed just after.
      if (*due + std::chrono::minutes(minutes) < now) missed.push_back(*id);
    }
  }

  std::int64_t changed = 0;
  // Each update stands alone, outside a transaction, so marks made before a failing one remain. A
  // row that is no longer pending adds 0 to the count.
  for (const std::string& id : missed) {
    LW_TRY_ASSIGN(auto marked, execute(*connection, kMarkOneMissed, id));
    changed += marked;
  }
  return changed;
}

// Returns false, and queues nothing, when the id is unknown or the row already has this status. An
// absent completion time or reason is written as NULL, so changing a skipped occurrence to
// completed without a reason clears the old one.
util::Result<bool> update_occurrence_status(Pool& pool, const util::Uuid& id,
                                            models::OccurrenceStatus status,
                                            std::optional<util::Instant> completed_at,
                                            std::optional<std::string_view> skipped_reason) {
  const std::string id_text = util::to_string(id);
  const std::string_view status_name = models::name(status);
  std::optional<std::string> completed_text;
  if (completed_at) completed_text = util::format_instant(*completed_at, util::Suffix::PlusZero);

  // Declared outside the block so that it outlives the connection, which must be released before
  // queueing.
  nlohmann::json payload = nlohmann::json::object();
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(auto changed, execute(*connection, kUpdateStatus, status_name, completed_text,
                                        skipped_reason, id_text, status_name));
    if (changed == 0) return false;

    // The caller passes only the occurrence's id, so the rule id and date are read back for the
    // payload. They are the two values that let another device place an occurrence it does not
    // have yet.
    LW_TRY_ASSIGN(
        auto statement,
        connection->prepare("SELECT recurrence_id, scheduled_date FROM task_occurrences WHERE id "
                            "= ?"));
    LW_TRY(statement.bind_all(id_text));
    LW_TRY_ASSIGN(auto row, statement.step());
    std::optional<std::string> recurrence_id;
    std::optional<std::string> scheduled_date;
    if (row) {
      recurrence_id = statement.column_text(0);
      scheduled_date = statement.column_text(1);
    }

    // Generic because it serves both optional strings and an optional string view; an empty one
    // becomes JSON null, so the key is still sent.
    auto text_or_null = [](const auto& value) -> nlohmann::json {
      if (!value) return nullptr;
      return std::string(*value);
    };
    payload["completed_at"] = text_or_null(completed_text);
    payload["id"] = id_text;
    payload["recurrence_id"] = text_or_null(recurrence_id);
    payload["scheduled_date"] = text_or_null(scheduled_date);
    payload["skipped_reason"] = text_or_null(skipped_reason);
    payload["status"] = std::string(status_name);
  }
  // Queued on a connection of its own once ours is back; a failure loses only the change.
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::TaskOccurrence, id_text,
                                         models::SyncOperation::Update, util::write_json(payload));
  return true;
}

util::Result<std::vector<DueOccurrence>> get_pending_occurrences_due_now(Pool& pool,
                                                                         const util::Clock& clock) {
  const util::Instant now = clock.now();
  const util::Instant earliest = now - kOccurrenceDueWindow;

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The query's inner joins leave out an occurrence whose rule or task row is gone.
  LW_TRY_ASSIGN(auto statement, connection->prepare(kDueNow));
  // Both dates are the same unless the window reaches back past local midnight, when the second
  // one brings in yesterday's late occurrences.
  LW_TRY(statement.bind_all(util::format_date(util::local_date(now)),
                            util::format_date(util::local_date(earliest))));
  std::vector<DueOccurrence> due;
  std::optional<RowLayout<TaskOccurrenceRow>> layout;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
    // Built from the statement at the first row and reused for the following ones.
    if (!layout) layout.emplace(statement.handle());
    // An unreadable row fails the whole call here, unlike in get_occurrences_for_date_range(),
    // which skips it.
    LW_TRY_ASSIGN(auto occurrence, layout->read());
    LW_TRY_ASSIGN(auto title, read_text_column(statement.handle(), "task_title"));
    const std::optional<util::Instant> at =
        occurrence_due_at(occurrence.scheduled_date, occurrence.scheduled_time.value_or(""));
    // The window leaves out its early end and includes now, so two calls exactly one window apart
    // do not both return the same occurrence.
    if (!at || *at <= earliest || *at > now) continue;
    due.push_back({to_model(std::move(occurrence), clock), std::move(title), *at});
  }
  return due;
}

}  // namespace lumenwick::database
