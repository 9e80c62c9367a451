#pragma once

// The statements that land records pulled from other devices, most as the row of their table.
// Values arrive as read from the record, unchecked, and are bound as they are; the guards that
// keep this device's work live in the statements themselves, so they read the row as it is when
// the write runs. No statement here queues a change or records a tombstone, and none spans a
// transaction. insert_row(), beside them, writes a new row of such a table the same way.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/enums.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Inserts the row of a table other devices sync whole, or, when its id is there, updates every
// synced field (one with a wire spelling) but the id, created_at and those its field list keeps
// on conflict (columns.hpp).
template <UpsertedRow R>
util::Result<void> upsert_pulled(Pool& pool, const R& row);

// The rows a create writes whole from their field list: every field of theirs is synced.
template <typename R>
concept InsertedRow = UpsertedRow<R> || std::same_as<R, TaskRow>;

// What an insert does with a row already there under the same id or unique column.
enum class OnConflict { Abort, Replace };

// Inserts a new row, every synced field of its list (columns.hpp). Abort fails on a row already
// there, as a plain INSERT does; Replace takes its place, as INSERT OR REPLACE does.
template <InsertedRow R>
util::Result<void> insert_row(Connection& connection, const R& row,
                              OnConflict conflict = OnConflict::Abort);
template <InsertedRow R>
util::Result<void> insert_row(Pool& pool, const R& row, OnConflict conflict = OnConflict::Abort);

// ---- tasks ----

util::Result<bool> task_row_exists(Pool& pool, std::string_view id);
util::Result<bool> task_tombstoned(Pool& pool, std::string_view id);
// One past the greatest position of any task, subtasks included; 0 for an empty table.
util::Result<std::int64_t> next_task_position(Pool& pool);

// The local status and scheduled start of a task that has an open session; none otherwise.
struct InSessionTask {
  std::string status;
  std::optional<std::string> scheduled_start;
};
util::Result<std::optional<InSessionTask>> in_session_task(Pool& pool, std::string_view id);

// Which of the members that devices of older versions leave out a pulled task record carried,
// as a value or as null. A member the record left out keeps the stored value; a new row gets
// the default.
struct PulledTaskMembers {
  bool estimated_minutes = true;
  bool tags = true;
  bool category = true;

  // Whether the record carried the member of the column, one of the task's fields kept when
  // left out (wire::KeptWhenLeftOut); any other column reads true.
  [[nodiscard]] bool carried(std::string_view column) const;
};

// Inserts, or updates all but created_at, each field by the rule of its line in the task's field
// list: a task with an open session keeps its status unless the incoming one is 'in_progress' or
// 'done', and keeps its scheduled start while in progress, in a session or with a queued local
// change.
util::Result<void> upsert_pulled_task(Pool& pool, const TaskRow& task,
                                      const PulledTaskMembers& present = {});

// ---- focus sessions ----

// Inserts, or updates all but started_at, each field by the rule of its line in the session's
// field list: an ended row stays ended against an open copy of the same device (or of none); the
// pause state and its timing follow the copy whose updated_at text is greater, the incoming one
// on a tie or a NULL.
util::Result<void> upsert_pulled_session(Pool& pool, const FocusSessionRow& session);

// Inserts, or replaces every synced column but started_at, whatever the local row holds, and
// clears this device's own (the automatic pause): for a credited end, which is final.
util::Result<void> overwrite_pulled_session(Pool& pool, const FocusSessionRow& session);

// Open rows of any device other than `id` whose start text is below `started_at`.
util::Result<std::vector<std::string>> open_sessions_started_before(Pool& pool, std::string_view id,
                                                                    std::string_view started_at);

// Ends the row at `now` with no points and at least its whole wall time counted as paused;
// updated_at stays. A start that is not a date leaves the paused seconds NULL, which fails.
util::Result<void> end_superseded_session(Pool& pool, std::string_view id, std::string_view now);

// ---- recurrence and journal ----

util::Result<void> delete_pending_occurrences(Pool& pool, std::string_view rule_id);

// The part of an occurrence another device changes, and the two columns that place a new one:
// the row would read a missing rule or date as "", which is a value.
struct PulledOccurrence {
  std::string id;
  std::string status;
  std::optional<std::string> completed_at;
  std::optional<std::string> skipped_reason;
  std::optional<std::string> recurrence_id;
  std::optional<std::string> scheduled_date;
};
util::Result<void> update_pulled_occurrence(Pool& pool, const PulledOccurrence& o);
// Six columns; an occurrence already there by id, or by rule and date, is left alone.
util::Result<void> insert_pulled_occurrence(Pool& pool, const PulledOccurrence& o);

util::Result<bool> medication_profile_exists(Pool& pool, std::string_view id);

// The other logs of the date, which go before a pulled one lands: one log a date.
util::Result<void> delete_other_sleep_logs_of_date(Pool& pool, std::string_view date,
                                                   std::string_view id);

// The entries of the type on the local day of `recorded_at` but the newest (ties: greater id):
// those a pulled check-in of that type and day leaves no room for.
util::Result<std::vector<std::string>> mood_entries_thinned_by(Pool& pool,
                                                               std::string_view entry_type,
                                                               std::string_view recorded_at);
util::Result<std::vector<std::string>> symptom_ids_of_entry(Pool& pool,
                                                            std::string_view mood_entry_id);
util::Result<bool> mood_entry_exists(Pool& pool, std::string_view id);
// Whether this device holds a tombstone of the entity: deleted here, or by a pulled deletion.
util::Result<bool> tombstoned(Pool& pool, models::SyncEntity entity, std::string_view id);

// ---- singletons ----

// Whether any unsynced change of the type waits, whatever its id; a failing query says false.
bool has_unsynced_changes_of_type(Pool& pool, models::SyncEntity entity);

// The counters of user_stats as a pull merges them; the table has no row struct.
struct PulledStats {
  std::int64_t total_focus_minutes = 0;
  std::int64_t tasks_completed = 0;
  std::int64_t current_streak_days = 0;
  std::int64_t longest_streak_days = 0;
  std::int64_t points = 0;
  std::int64_t level = 1;
  std::int64_t total_xp = 0;
  std::optional<std::string> last_active_date;
  std::int64_t adjust_gen = 0;

  friend bool operator==(const PulledStats&, const PulledStats&) = default;
};
// Makes sure the row exists, then merges in one UPDATE: the totals follow the greater
// adjustment generation (the larger value on a tie), the streak the later date, the rest the
// larger value.
util::Result<void> merge_pulled_stats(Pool& pool, const PulledStats& stats);

util::Result<std::optional<std::string>> stored_settings_text(Pool& pool);
util::Result<void> store_settings_text(Pool& pool, std::string_view json);

}  // namespace lumenwick::database
