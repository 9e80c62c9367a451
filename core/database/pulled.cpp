/*
 * Writes pulled records into the local tables and answers the questions asked while applying them.
 * For rows with a field list, RowStatement walks the list to spell the SQL and FieldBinder walks
 * it again to bind the values, so both must see the synced fields in the same order; write_row
 * joins the two. That SQL is built once per row type and kept in function-local statics. The other
 * functions run fixed statements. A function given the pool borrows a connection just for its own
 * call, so callers that need several writes to land together must pin the pool around them.
 */
#include "core/database/pulled.hpp"

#include <type_traits>

#include "core/database/columns.hpp"
#include "core/database/row_sql.hpp"

namespace lumenwick::database {
namespace {

template <typename... Args>
util::Result<std::int64_t> run(Pool& pool, std::string_view sql, const Args&... args) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return execute(*connection, sql, args...);
}

// For statements whose count does not matter to the caller; changing no row is still success.
template <typename... Args>
util::Result<void> run_void(Pool& pool, std::string_view sql, const Args&... args) {
  LW_TRY(run(pool, sql, args...));
  return {};
}

// Callers select the constant 1, so a value means that a row matched and no value means that none
// did.
template <typename... Args>
util::Result<bool> any_row(Pool& pool, std::string_view sql, const Args&... args) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto found, query_int64(*connection, sql, args...));
  return found.has_value();
}

// The entity's name as an SQL literal.
std::string quoted(models::SyncEntity entity) {
  return "'" + std::string(models::name(entity)) + "'";
}

// The name goes in without escaping, so a status name must not contain a single quote.
std::string quoted(models::TaskStatus status) {
  return "'" + std::string(models::name(status)) + "'";
}

// Refers to the outer row as tasks.id, so it can only stand in a statement that works on the tasks
// table.
constexpr std::string_view kOpenSessionOnTask =
    "EXISTS (SELECT 1 FROM focus_sessions s WHERE s.task_id = tasks.id AND s.ended_at IS NULL)";

// How a pulled copy's value lands on the row already there (`table`), by the marker of its
// line; with none it replaces the stored one.
std::string landing(const std::string& /*table*/, const std::string& column) {
  // In SQLite, "excluded" names the row the insert tried to add, here the pulled copy.
  return "excluded." + column;
}

// The flag bound for the line says whether the copy carried the member.
std::string landing(const std::string& table, const std::string& column,
                    models::wire::KeptWhenLeftOut /*marker*/) {
  // This placeholder stands in the SET part, behind those of VALUES, which is why flags are bound
  // after all the fields. A flag of 0 keeps the stored value.
  return "CASE WHEN ? THEN excluded." + column + " ELSE " + table + "." + column + " END";
}

// While a session is open on the task, only InProgress and Done from the copy get through; another
// status would take the task out from under the running session. Without an open session the
// copy's value lands as it is.
std::string landing(const std::string& table, const std::string& column,
                    models::wire::KeptInSession /*marker*/) {
  return "CASE WHEN " + std::string(kOpenSessionOnTask) + " AND excluded." + column + " NOT IN (" +
         quoted(models::TaskStatus::InProgress) + ", " + quoted(models::TaskStatus::Done) +
         ") THEN " + table + "." + column + " ELSE excluded." + column + " END";
}

// Three cases keep the stored value: the task's status is InProgress, a session is open on it, or
// the sync queue still holds an unsynced change for it. SQLite evaluates the right sides of SET
// against the row as it was before the update, so the status tested is the old one even when the
// same statement changes it.
std::string landing(const std::string& table, const std::string& column,
                    models::wire::KeptWhileWorkedOn /*marker*/) {
  const std::string kept = " THEN " + table + "." + column;
  return "CASE WHEN " + table + ".status = " + quoted(models::TaskStatus::InProgress) + kept +
         " WHEN " + std::string(kOpenSessionOnTask) + kept +
         " WHEN EXISTS (SELECT 1 FROM sync_queue WHERE entity_type = " +
         quoted(models::SyncEntity::Task) + " AND entity_id = excluded.id AND synced = 0)" + kept +
         " ELSE excluded." + column + " END";
}

// A stored value outlives a copy that lacks one if the stored row has no device or the copy comes
// from the same device. With a stored end of 10:30 from device A, an open copy from A leaves 10:30
// in place, while an open copy from device B clears it.
std::string landing(const std::string& table, const std::string& column,
                    models::wire::EndKept /*marker*/) {
  return "CASE WHEN " + table + "." + column + " IS NOT NULL AND excluded." + column +
         " IS NULL AND (" + table + ".device_id IS NULL OR " + table +
         ".device_id = excluded.device_id) THEN " + table + "." + column + " ELSE excluded." +
         column + " END";
}

// The local row is newer only when both times are known and the local text is greater.
std::string landing(const std::string& table, const std::string& column,
                    models::wire::NewerCopyWins /*marker*/) {
  // The times are compared as text, so the order is right only when both are spelled in the same
  // form. Equal times, or a missing one on either side, let the copy win. Each column under this
  // rule tests the old updated_at, so they all decide alike.
  return "CASE WHEN " + table + ".updated_at IS NOT NULL AND excluded.updated_at IS NOT NULL AND " +
         table + ".updated_at > excluded.updated_at THEN " + table + "." + column +
         " ELSE excluded." + column + " END";
}

// The landing of the line's rule, the one of its markers that has one; the marker that the edit
// leaves the field alone says nothing about it.
template <typename M>
inline constexpr bool kIsRule = !std::is_same_v<M, models::wire::NotEdited>;

template <typename... Markers>
std::string landing_by(const std::string& table, const std::string& column,
                       const Markers&... /*markers*/) {
  // Adds one for each marker that is a rule: NotEdited with KeptWhenLeftOut gives 0 + 1 and
  // passes. With two rules the later one would silently replace the earlier in the fold below.
  static_assert((int{kIsRule<Markers>} + ... + 0) <= 1, "one rule a line");
  std::string landed = landing(table, column);
  (
      [&] {
        // Must be decided at compile time, because NotEdited has no landing overload to call.
        if constexpr (kIsRule<Markers>) landed = landing(table, column, Markers{});
      }(),
      ...);
  return landed;
}

// Spells the insert and the upsert of a row from its field list: every synced field inserted,
// and on an upsert's conflict updated by its line's rule unless the row keeps it. An overwrite
// takes every synced field as it comes and clears this device's own.
class RowStatement {
 public:
  explicit RowStatement(std::string_view table) : m_table(table) {}

  // Chosen over the general overload for fields spelled Local. They get no column and no
  // placeholder in the insert, so a new row takes the table's default for them and an upsert
  // leaves them alone. Only the overwrite mentions them, and not those marked Joined.
  template <typename T, typename... Markers>
  void operator()(std::string_view column, const T& /*member*/, const models::wire::Local& /*key*/,
                  const Markers&... /*markers*/) {
    if constexpr (!detail::kMarked<models::wire::Joined, Markers...>) {
      add(m_overwrite, std::string(column) + " = NULL");
    }
  }

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view column, const T& /*member*/, const Spelling& /*spelling*/,
                  const Markers&... markers) {
    const std::string name(column);
    // Column and placeholder are added together, so the n-th column always belongs to the n-th "?"
    // and FieldBinder can simply count.
    add(m_columns, name);
    add(m_values, "?");
    // A field marked KeptOnConflict is still inserted with a new row, but neither the upsert nor
    // the overwrite changes it on an existing one.
    if constexpr (!detail::kMarked<models::wire::KeptOnConflict, Markers...>) {
      // The id is what the conflict matched on, and created_at stays as first stored; this holds
      // for the overwrite too.
      if (column == "id" || column == "created_at") return;
      add(m_update, name + " = " + landing_by(m_table, name, markers...));
      add(m_overwrite, name + " = excluded." + name);
    }
  }

  // `verb` is "INSERT" or "INSERT OR REPLACE".
  [[nodiscard]] std::string insert(std::string_view verb) const {
    return std::string(verb) + " INTO " + m_table + " (" + m_columns + ") VALUES (" + m_values +
           ")";
  }

  // For a table t with the synced fields id and name, and no marker on name, this gives INSERT
  // INTO t (id, name) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name.
  [[nodiscard]] std::string upsert() const {
    return insert("INSERT") + " ON CONFLICT(id) DO UPDATE SET " + m_update;
  }

  [[nodiscard]] std::string overwrite() const {
    return insert("INSERT") + " ON CONFLICT(id) DO UPDATE SET " + m_overwrite;
  }

 private:
  static void add(std::string& list, const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
  }

  std::string m_table;
  std::string m_columns;
  std::string m_values;
  // May hold placeholders of its own, one for each KeptWhenLeftOut line, which the caller must
  // supply as flags.
  std::string m_update;
  // Holds no placeholders, so an overwrite needs only the fields bound.
  std::string m_overwrite;
};

// Binds every synced field's member in the list's order, as RowStatement placed them.
class FieldBinder {
 public:
  explicit FieldBinder(Statement& statement) : m_statement(statement) {}

  // A field that comes with nothing after its member is passed over without using up an index,
  // which keeps the count in step with the placeholders.
  template <typename T, typename... Wire>
  void operator()(std::string_view /*column*/, const T& member, const Wire&... /*wire*/) {
    if constexpr (sizeof...(Wire) > 0) {
      // The first failure sticks: later binds are skipped, and bound() reports that error.
      if (m_bound) m_bound = m_statement.bind(++m_index, member);
    }
  }

  [[nodiscard]] const util::Result<void>& bound() const { return m_bound; }

  // A value bound after the fields.
  void then(std::int64_t value) {
    if (m_bound) m_bound = m_statement.bind(++m_index, value);
  }

 private:
  // Held by reference, so the statement must outlive the binder.
  Statement& m_statement;
  // SQLite numbers parameters from 1, hence the increment before each bind.
  int m_index = 0;
  util::Result<void> m_bound;
};

template <SyncedRow R>
RowStatement row_statement() {
  // Only the field types and markers matter here; RowStatement never reads the member values of
  // this empty row.
  const R row{};
  RowStatement statement(R::kTable);
  models::fields(row, statement);
  return statement;
}

// Runs one of the row's statements with its synced fields bound, then `flags`.
template <SyncedRow R>
util::Result<void> write_row(Connection& connection, const std::string& sql, const R& row,
                             const std::vector<std::int64_t>& flags = {}) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  FieldBinder binder(statement);
  columns(row, binder);
  for (const std::int64_t flag : flags) binder.then(flag);
  // Checked before the first step, so a statement with only part of its values bound is never run.
  if (const auto& bound = binder.bound(); !bound) return std::unexpected(bound.error());
  // The write takes effect in step(), and the loop goes on until the statement reports that it has
  // no more rows.
  while (true) {
    LW_TRY_ASSIGN(auto stepped, statement.step());
    if (!stepped) return {};
  }
}

}  // namespace

template <UpsertedRow R>
util::Result<void> upsert_pulled(Pool& pool, const R& row) {
  // Built on the first call for each row type and shared by all threads afterwards. No flags are
  // bound on this path, so a row type with a KeptWhenLeftOut line does not belong here: its
  // placeholder would read as NULL and the stored value would stay whatever the copy carried.
  static const std::string sql = row_statement<R>().upsert();
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return write_row(*connection, sql, row);
}

template <InsertedRow R>
util::Result<void> insert_row(Connection& connection, const R& row, OnConflict conflict) {
  static const std::string insert = row_statement<R>().insert("INSERT");
  // Unlike the upsert, REPLACE deletes the clashing row and inserts a new one, so columns outside
  // the synced list fall back to their defaults.
  static const std::string replace = row_statement<R>().insert("INSERT OR REPLACE");
  // With the plain insert an id that is already there is an error, passed on to the caller.
  return write_row(connection, conflict == OnConflict::Replace ? replace : insert, row);
}

template <InsertedRow R>
util::Result<void> insert_row(Pool& pool, const R& row, OnConflict conflict) {
  // Callers that already hold a connection should use the other overload, which stays on it and so
  // inside its transaction.
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return insert_row(*connection, row, conflict);
}

#define LUMENWICK_INSTANTIATE_UPSERT_PULLED(Row) \
  template util::Result<void> upsert_pulled<Row>(Pool&, const Row&);
// The templates are defined in this source file, so each row type used elsewhere must be
// instantiated here or the program will not link. TaskRow gets only the inserts; its upsert needs
// flags and has its own function.
LUMENWICK_UPSERTED_ROWS(LUMENWICK_INSTANTIATE_UPSERT_PULLED)
#undef LUMENWICK_INSTANTIATE_UPSERT_PULLED

#define LUMENWICK_INSTANTIATE_INSERT_ROW(Row)                                       \
  template util::Result<void> insert_row<Row>(Connection&, const Row&, OnConflict); \
  template util::Result<void> insert_row<Row>(Pool&, const Row&, OnConflict);
LUMENWICK_UPSERTED_ROWS(LUMENWICK_INSTANTIATE_INSERT_ROW)
LUMENWICK_INSTANTIATE_INSERT_ROW(TaskRow)
#undef LUMENWICK_INSTANTIATE_INSERT_ROW

util::Result<bool> task_row_exists(Pool& pool, std::string_view id) {
  return any_row(pool, "SELECT 1 FROM tasks WHERE id = ?", id);
}

util::Result<bool> task_tombstoned(Pool& pool, std::string_view id) {
  static const std::string sql =
      "SELECT 1 FROM sync_tombstones WHERE entity_type = " + quoted(models::SyncEntity::Task) +
      " AND entity_id = ?";
  return any_row(pool, sql, id);
}

// One past the highest position: 0, 1 and 4 give 5, so gaps are not filled. In an empty table MAX
// is NULL, which becomes -1 and gives 0.
util::Result<std::int64_t> next_task_position(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto next,
                query_int64(*connection, "SELECT COALESCE(MAX(position), -1) + 1 FROM tasks"));
  return next.value_or(0);
}

util::Result<std::optional<InSessionTask>> in_session_task(Pool& pool, std::string_view id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare("SELECT t.status, t.scheduled_start FROM tasks t\n"
                                    "WHERE t.id = ?1\n"
                                    "AND EXISTS (SELECT 1 FROM focus_sessions s WHERE s.task_id = "
                                    "t.id AND s.ended_at IS NULL)"));
  LW_TRY(statement.bind(1, id));
  LW_TRY_ASSIGN(auto row, statement.step());
  // None stands for an unknown task as well as for a task without an open session.
  if (!row) return std::optional<InSessionTask>{};
  return std::optional<InSessionTask>(
      InSessionTask{statement.column_text(0).value_or(""), statement.column_text(1)});
}

// Columns not named here count as carried. A task field newly marked KeptWhenLeftOut needs its own
// line, or a copy without it would overwrite the stored value.
bool PulledTaskMembers::carried(std::string_view column) const {
  if (column == "estimated_minutes") return estimated_minutes;
  if (column == "tags") return tags;
  if (column == "category") return category;
  return true;
}

util::Result<void> upsert_pulled_task(Pool& pool, const TaskRow& task,
                                      const PulledTaskMembers& present) {
  static const std::string sql = row_statement<TaskRow>().upsert();
  // One flag for each line kept when left out, in the list's order, as the upsert places them.
  std::vector<std::int64_t> flags;
  // Walks the same list as RowStatement, so the flags come out in the order of their placeholders.
  // A copy that leaves out only the tags yields 0 for that line, and the stored tags stay.
  auto flag = [&]<typename T, typename Spelling, typename... Markers>(
                  std::string_view column, const T& /*member*/, const Spelling& /*spelling*/,
                  const Markers&... /*markers*/) {
    if constexpr (detail::kMarked<models::wire::KeptWhenLeftOut, Markers...>) {
      flags.push_back(present.carried(column) ? 1 : 0);
    }
  };
  models::fields(task, flag);
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return write_row(*connection, sql, task, flags);
}

// Applies the rule of each line, so a stored value can survive the copy; overwrite_pulled_session
// is the way to let the copy win throughout.
util::Result<void> upsert_pulled_session(Pool& pool, const FocusSessionRow& session) {
  static const std::string sql = row_statement<FocusSessionRow>().upsert();
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return write_row(*connection, sql, session);
}

util::Result<void> overwrite_pulled_session(Pool& pool, const FocusSessionRow& session) {
  // Spelled without any landing rule: the copy's values replace the stored ones even where they
  // are empty, and this device's own fields become NULL.
  static const std::string sql = row_statement<FocusSessionRow>().overwrite();
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return write_row(*connection, sql, session);
}

// Start times are compared as text and strictly, so a session that started at the same moment is
// not listed, nor is the session `id` itself.
util::Result<std::vector<std::string>> open_sessions_started_before(Pool& pool, std::string_view id,
                                                                    std::string_view started_at) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_texts(*connection,
                     "SELECT id FROM focus_sessions WHERE ended_at IS NULL AND id != ? AND "
                     "started_at < ?",
                     id, started_at);
}

// Ends the session with nothing earned: the pause grows to the whole span from start to `now`,
// unless the stored pause is longer. Started at 10:00 and ended at 10:30 with 120 seconds paused,
// it gets about 1800. `now` is bound twice, for the end and for the span.
util::Result<void> end_superseded_session(Pool& pool, std::string_view id, std::string_view now) {
  return run_void(pool,
                  "UPDATE focus_sessions SET ended_at = ?, points_earned = 0,\n"
                  "paused_duration_seconds = MAX(paused_duration_seconds, CAST((julianday(?) - "
                  "julianday(started_at)) * 86400.0 AS INTEGER))\n"
                  "WHERE id = ?",
                  now, now, id);
}

// Only pending occurrences go; those with another status stay as the record of what was done.
util::Result<void> delete_pending_occurrences(Pool& pool, std::string_view rule_id) {
  return run_void(
      pool, "DELETE FROM task_occurrences WHERE recurrence_id = ? AND status = 'pending'", rule_id);
}

// Touches the outcome only, not the rule or the scheduled date. An id that is not stored changes
// nothing and still succeeds.
util::Result<void> update_pulled_occurrence(Pool& pool, const PulledOccurrence& o) {
  return run_void(
      pool,
      "UPDATE task_occurrences SET status = ?, completed_at = ?, skipped_reason = ? WHERE id = ?",
      o.status, o.completed_at, o.skipped_reason, o.id);
}

// A row that clashes with a stored one is dropped without an error, so success does not mean that
// a row was added.
util::Result<void> insert_pulled_occurrence(Pool& pool, const PulledOccurrence& o) {
  return run_void(pool,
                  "INSERT OR IGNORE INTO task_occurrences (id, recurrence_id, scheduled_date, "
                  "status, completed_at, skipped_reason)\nVALUES (?, ?, ?, ?, ?, ?)",
                  o.id, o.recurrence_id, o.scheduled_date, o.status, o.completed_at,
                  o.skipped_reason);
}

util::Result<bool> medication_profile_exists(Pool& pool, std::string_view id) {
  return any_row(pool, "SELECT 1 FROM medication_profiles WHERE id = ?", id);
}

// Clears the date for the log `id`, which is itself left alone if it is stored already.
util::Result<void> delete_other_sleep_logs_of_date(Pool& pool, std::string_view date,
                                                   std::string_view id) {
  return run_void(pool, "DELETE FROM sleep_logs WHERE date = ? AND id != ?", date, id);
}

// Lists, without deleting, the entries of this type on the same local day except the latest. With
// a at 08:00 and b and c both at 12:00, c is kept because the greater id wins a tie, and a and b
// are returned. The day is taken in the device's local time zone.
util::Result<std::vector<std::string>> mood_entries_thinned_by(Pool& pool,
                                                               std::string_view entry_type,
                                                               std::string_view recorded_at) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_texts(*connection,
                     "SELECT id FROM mood_entries WHERE entry_type = ?1 AND date(recorded_at, "
                     "'localtime') = date(?2, 'localtime') AND id != (SELECT id FROM mood_entries "
                     "WHERE entry_type = ?1 AND date(recorded_at, 'localtime') = date(?2, "
                     "'localtime') ORDER BY recorded_at DESC, id DESC LIMIT 1) ORDER BY id",
                     entry_type, recorded_at);
}

util::Result<std::vector<std::string>> symptom_ids_of_entry(Pool& pool,
                                                            std::string_view mood_entry_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_texts(*connection,
                     "SELECT id FROM symptom_entries WHERE mood_entry_id = ? ORDER BY id",
                     mood_entry_id);
}

util::Result<bool> mood_entry_exists(Pool& pool, std::string_view id) {
  return any_row(pool, "SELECT 1 FROM mood_entries WHERE id = ?", id);
}

util::Result<bool> tombstoned(Pool& pool, models::SyncEntity entity, std::string_view id) {
  return any_row(pool, "SELECT 1 FROM sync_tombstones WHERE entity_type = ? AND entity_id = ?",
                 models::name(entity), id);
}

// A failed acquire or query also gives false, so false does not prove that the queue holds nothing
// of this type.
bool has_unsynced_changes_of_type(Pool& pool, models::SyncEntity entity) {
  auto connection = pool.acquire();
  if (!connection) return false;
  auto count = query_int64(**connection,
                           "SELECT COUNT(*) FROM sync_queue WHERE entity_type = ? AND synced = 0",
                           models::name(entity));
  return count && count->value_or(0) > 0;
}

// Streak and last active date follow the later day: a copy with a later last_active_date, or any
// date where none is stored, brings its own streak even if it is shorter. Otherwise the larger
// streak stays. Completed tasks, longest streak, level and total XP can only grow.
util::Result<void> merge_pulled_stats(Pool& pool, const PulledStats& r) {
  // Makes sure that row 1 exists, since the update below would otherwise match nothing and still
  // succeed.
  if (auto ensured =
          run(pool,
              "INSERT OR IGNORE INTO user_stats (id, total_focus_minutes, tasks_completed, "
              "current_streak_days, longest_streak_days, points, level, total_xp, "
              "last_active_date) VALUES (1, 0, 0, 0, 0, 0, 1, 0, NULL)");
      !ensured) {
    return std::unexpected(ensured.error());
  }
  // For focus minutes and points adjust_gen decides first. With generation 2 and 500 points
  // stored, a copy of generation 3 with 100 points sets 100, one of generation 1 changes nothing,
  // and one of generation 2 leaves the larger, 500. The placeholders are unnumbered, so values
  // used more than once are passed again, in exactly the order of the text.
  return run_void(
      pool,
      "UPDATE user_stats SET total_focus_minutes = CASE WHEN ? > adjust_gen THEN ? WHEN ? < "
      "adjust_gen THEN total_focus_minutes ELSE MAX(total_focus_minutes, ?) END, points = CASE "
      "WHEN ? > adjust_gen THEN ? WHEN ? < adjust_gen THEN points ELSE MAX(points, ?) END, "
      "tasks_completed = MAX(tasks_completed, ?), current_streak_days = CASE WHEN ? IS NOT NULL "
      "AND (last_active_date IS NULL OR ? > last_active_date) THEN ? ELSE "
      "MAX(current_streak_days, ?) END, longest_streak_days = MAX(longest_streak_days, ?), level "
      "= MAX(level, ?), total_xp = MAX(total_xp, ?), last_active_date = CASE WHEN ? IS NOT NULL "
      "AND (last_active_date IS NULL OR ? > last_active_date) THEN ? ELSE last_active_date END, "
      "adjust_gen = MAX(adjust_gen, ?) WHERE id = 1",
      r.adjust_gen, r.total_focus_minutes, r.adjust_gen, r.total_focus_minutes, r.adjust_gen,
      r.points, r.adjust_gen, r.points, r.tasks_completed, r.last_active_date, r.last_active_date,
      r.current_streak_days, r.current_streak_days, r.longest_streak_days, r.level, r.total_xp,
      r.last_active_date, r.last_active_date, r.last_active_date, r.adjust_gen);
}

// None when no settings have been stored yet.
util::Result<std::optional<std::string>> stored_settings_text(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_text(*connection, "SELECT data FROM settings WHERE id = 1");
}

// Replaces the whole text; nothing is merged or parsed here, so the caller must pass the complete
// settings.
util::Result<void> store_settings_text(Pool& pool, std::string_view json) {
  return run_void(pool,
                  "INSERT INTO settings (id, data) VALUES (1, ?) ON CONFLICT(id) DO UPDATE SET "
                  "data = excluded.data",
                  json);
}

}  // namespace lumenwick::database
