/*
 * Reads and writes the journal tables through pooled connections and hands local changes on to the
 * sync queue. Reads go through read_models, which fetches rows on one connection, gives it back,
 * then converts them to models; first_of narrows such a list to one optional record. Writes commit
 * their rows first and only then queue the change, because the queue borrows a connection of its
 * own. Errors from the tables reach the caller, while errors from the queue are dropped. Dates are
 * compared as text, by local day in most queries but by UTC date for medication logs.
 */
#include "core/database/journal.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/database/instant_texts.hpp"
#include "core/database/payloads.hpp"
#include "core/database/pulled.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

// A check-in removed by the replacement, with the symptoms its delete took along.
struct Replaced {
  // The ids are kept here because the rows themselves are gone by the time the deletions are
  // recorded.
  std::string id;
  std::vector<std::string> symptom_ids;
};

// Every readable result row read and converted; an unreadable row is logged and left out.
template <RowRecord R, typename... Args>
auto read_models(Pool& pool, std::string_view sql, const Args&... args)
    -> util::Result<std::vector<decltype(to_model(std::declval<R>(), pool.clock()))>> {
  // The rows outlive the block below so that the connection is back in the pool before conversion
  // starts. A caller may then run further reads or queue changes without holding two connections
  // at once.
  std::vector<R> rows;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(auto read, query_rows<R, UnreadableRow::Skip>(*connection, sql, args...));
    rows = std::move(read);
  }
  std::vector<decltype(to_model(std::declval<R>(), pool.clock()))> out;
  out.reserve(rows.size());
  // The clock is passed along because the lenient conversions may need the present time. Each row
  // is moved from, so `rows` must not be read after this loop.
  for (R& row : rows) out.push_back(to_model(std::move(row), pool.clock()));
  return out;
}

// Keeps three outcomes apart: an error stays an error, an empty list becomes an empty optional,
// and otherwise the first model is moved out. Since read_models leaves unreadable rows out, a row
// that matched but could not be read also looks like "none" here.
template <typename T>
util::Result<std::optional<T>> first_of(util::Result<std::vector<T>>&& list) {
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::optional<T>{};
  return std::optional<T>(std::move(list->front()));
}

// A list of texts as a compact JSON array, the form list columns hold.
std::string list_text(const std::vector<std::string>& list) {
  // Started as an explicit array so that an empty list is written as [] and not as null, which is
  // what a default json value would give.
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : list) array.push_back(text);
  return util::write_json(array);
}

std::string instant_text(util::Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}

// Runs one statement on a connection held only for that call, so the caller can queue its change
// right afterwards. The result is the statement's row count, which the deletes test to learn
// whether anything went.
template <typename... Args>
util::Result<std::int64_t> execute_pooled(Pool& pool, std::string_view sql, const Args&... args) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return execute(*connection, sql, args...);
}

// A deleted record's "delete", then its tombstone; failures are dropped.
void record_deletion(Pool& pool, models::SyncEntity entity, const std::string& id) {
  (void)sync_queue::queue_sync_operation(pool, entity, id, models::SyncOperation::Delete,
                                         std::nullopt);
  (void)sync_queue::record_tombstone(pool, entity, id);
}

// Serialises the payload and drops the queue's result: by now the row is stored, and a queueing
// failure must not make the write look failed.
void queue_payload(Pool& pool, models::SyncEntity entity, const std::string& id,
                   models::SyncOperation operation, const nlohmann::json& payload) {
  (void)sync_queue::queue_sync_operation(pool, entity, id, operation, util::write_json(payload));
}

// The blank at the end matters, here and in the next constant: callers append "WHERE ..."
// directly.
constexpr std::string_view kSelectDoseLogs = "SELECT * FROM dose_logs ";
constexpr std::string_view kSelectSleepLogs =
    "SELECT id, date, bed_time, wake_time, quality_score, interruptions, notes, created_at FROM "
    "sleep_logs ";

}  // namespace

// Inside the transaction the other check-ins of the day are found, their symptom ids noted, the
// rows deleted and the new row inserted. What was removed is carried out in `replaced` and
// recorded only after the commit, so a rollback leaves no deletion behind in the queue.
util::Result<void> create_mood_entry(Pool& pool, const models::MoodEntry& entry) {
  const std::string id = util::to_string(entry.id);
  const std::string recorded_at = util::format_instant(entry.recorded_at, util::Suffix::PlusZero);
  const std::string_view entry_type = models::name(entry.entry_type);

  std::vector<Replaced> replaced;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    auto stored = with_transaction(*connection, [&](Connection& c) -> util::Result<void> {
      // Both sides pass through 'localtime', so the day is the local one: in a zone two hours
      // ahead of UTC, 23:30 UTC on 5 March counts as 6 March. A stored row with the entry's own id
      // is left alone, and the insert below then reports the clash.
      LW_TRY_ASSIGN(auto ids,
                    query_texts(c,
                                "SELECT id FROM mood_entries WHERE entry_type = ? AND "
                                "date(recorded_at, 'localtime') = date(?, 'localtime') AND id != ?",
                                entry_type, recorded_at, id));
      for (std::string& old_id : ids) {
        // The symptom ids must be read before the delete, as the cascade leaves nothing to select
        // afterwards.
        LW_TRY_ASSIGN(
            auto symptoms,
            query_texts(c, "SELECT id FROM symptom_entries WHERE mood_entry_id = ?", old_id));
        // The symptoms go with the check-in by cascade.
        LW_TRY(execute(c, "DELETE FROM mood_entries WHERE id = ?", old_id));
        // old_id is moved only here, after both statements that bind it have run.
        replaced.push_back({std::move(old_id), std::move(symptoms)});
      }
      // LW_TRY inside this lambda returns from the lambda, not from the function, so
      // with_transaction sees any failure and can undo the deletes.
      return insert_row(c, to_row(entry));
    });
    // Leaves before anything is recorded, although `replaced` may already hold ids of rows that
    // the rollback brought back.
    if (!stored) return stored;
  }

  // Only now, with the connection back: the queue takes a pooled connection of its own, which
  // would wait on this transaction's write lock. A failure to queue never fails the entry.
  for (const Replaced& old : replaced) {
    // Symptoms are recorded before the check-in they belonged to.
    for (const std::string& symptom_id : old.symptom_ids) {
      (void)sync_queue::record_tombstone(pool, models::SyncEntity::SymptomEntry, symptom_id);
      (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::SymptomEntry, symptom_id,
                                             models::SyncOperation::Delete, std::nullopt);
    }
    (void)sync_queue::record_tombstone(pool, models::SyncEntity::MoodEntry, old.id);
    (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::MoodEntry, old.id,
                                           models::SyncOperation::Delete, std::nullopt);
  }
  const std::string payload = util::write_json(sync_json(entry, pool.clock()));
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::MoodEntry, id,
                                         models::SyncOperation::Create, payload);
  return {};
}

util::Result<std::optional<models::MoodEntry>> get_today_mood_entry(
    Pool& pool, models::MoodEntryType entry_type) {
  // "Today" comes from the pool's clock and not from SQLite's 'now', so both follow one clock. The
  // comparison holds because local_date and 'localtime' use the same process zone.
  const std::string today = util::format_date(util::local_date(pool.clock().now()));
  // LIMIT 1 applies before unreadable rows are dropped: if the latest check-in cannot be read, the
  // answer is none and not the one before it.
  return first_of(read_models<MoodEntryRow>(
      pool,
      "SELECT id, recorded_at, entry_type, mood_score, energy_score, notes, created_at FROM "
      "mood_entries WHERE date(recorded_at, 'localtime') = ? AND entry_type = ? ORDER BY "
      "recorded_at DESC LIMIT 1",
      today, models::name(entry_type)));
}

util::Result<std::optional<models::MedicationProfile>> get_medication_profile(
    Pool& pool, const util::Uuid& id) {
  return first_of(read_models<MedicationProfileRow>(
      pool, "SELECT * FROM medication_profiles WHERE id = ?", util::to_string(id)));
}

util::Result<std::vector<models::MedicationProfile>> get_medication_profiles(Pool& pool,
                                                                             bool active_only) {
  // active DESC puts 1 before 0, so active profiles lead and the names sort within each group.
  return read_models<MedicationProfileRow>(
      pool, active_only ? "SELECT * FROM medication_profiles WHERE active = 1 ORDER BY name"
                        : "SELECT * FROM medication_profiles ORDER BY active DESC, name");
}

util::Result<std::vector<models::MedicationLog>> get_medication_logs(Pool& pool, util::Date start,
                                                                     util::Date end) {
  // date() has no 'localtime' here, unlike in the other instant queries, so a log taken at 23:30
  // UTC on 5 March stays on 5 March whatever the zone. get_mood_entry_with_details relies on this
  // when it passes a UTC date.
  return read_models<MedicationLogRow>(
      pool,
      "SELECT id, medication_name, taken_at, dosage, effects_noted, created_at FROM "
      "medication_logs WHERE date(taken_at) >= ? AND date(taken_at) <= ? ORDER BY taken_at DESC",
      util::format_date(start), util::format_date(end));
}

util::Result<std::vector<models::MoodEntry>> get_mood_entries(Pool& pool, util::Date start,
                                                              util::Date end) {
  // The range on the stored text only spares the rows of other dates their conversion: the
  // date tests decide.
  const TextRange texts = instant_texts(start, end);
  // In a UTC process, asking for 2024-03-05 alone gives a start of that midnight less 40 h, which
  // falls on 03-03, and an end of the next midnight plus 15 h, on 03-06, plus a day. The text
  // range is thus "2024-03-03" up to but not including "2024-03-07", and the date tests narrow it
  // to the one day.
  return read_models<MoodEntryRow>(
      pool,
      "SELECT id, recorded_at, entry_type, mood_score, energy_score, notes, created_at FROM "
      "mood_entries WHERE recorded_at >= ? AND recorded_at < ? AND date(recorded_at, "
      "'localtime') >= ? AND date(recorded_at, 'localtime') <= ? ORDER BY recorded_at DESC",
      texts.from, texts.before, util::format_date(start), util::format_date(end));
}

util::Result<std::optional<models::MoodEntryWithDetails>> get_mood_entry_with_details(
    Pool& pool, const util::Uuid& id) {
  // Each of the reads in this method borrows its own connection, so they are separate reads and
  // not one snapshot.
  LW_TRY_ASSIGN(
      auto entry,
      first_of(read_models<MoodEntryRow>(
          pool,
          "SELECT id, recorded_at, entry_type, mood_score, energy_score, notes, created_at FROM "
          "mood_entries WHERE id = ?",
          util::to_string(id))));
  if (!entry) return std::optional<models::MoodEntryWithDetails>{};

  models::MoodEntryWithDetails details;
  // `entry` is moved from here on; the date below is therefore taken from details.entry.
  details.entry = std::move(*entry);
  LW_TRY_ASSIGN(
      auto symptoms,
      read_models<SymptomEntryRow>(
          pool,
          "SELECT id, mood_entry_id, symptom_type, severity, created_at FROM symptom_entries WHERE "
          "mood_entry_id = ?",
          util::to_string(id)));
  details.symptoms = std::move(symptoms);

  // The night and the medications are those of the check-in's UTC date.
  const util::Date date = util::utc_date(details.entry.recorded_at);
  // With a zone two hours ahead of UTC, a check-in at 00:30 on 6 March is 22:30 UTC on 5 March and
  // so gets the sleep log dated 5 March. A missing log leaves the optional empty and is no error.
  LW_TRY_ASSIGN(auto sleep, get_sleep_log(pool, date));
  details.sleep = std::move(sleep);
  // The same date serves as both ends, since the range includes each of them.
  LW_TRY_ASSIGN(auto medications, get_medication_logs(pool, date, date));
  details.medications = std::move(medications);
  return std::optional<models::MoodEntryWithDetails>(std::move(details));
}

// Follows the same pattern as create_mood_entry: replace and insert in one transaction, then
// record the removals, then queue the new log.
util::Result<void> create_sleep_log(Pool& pool, const models::SleepLog& sleep) {
  const std::string id = util::to_string(sleep.id);
  const std::string date = util::format_date(sleep.date);

  std::vector<std::string> replaced;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    auto stored = with_transaction(*connection, [&](Connection& c) -> util::Result<void> {
      // A sleep log's date is a plain calendar date stored as text, so it is compared directly,
      // with no zone conversion.
      LW_TRY_ASSIGN(auto ids, query_texts(c, "SELECT id FROM sleep_logs WHERE date = ? AND id != ?",
                                          date, id));
      for (std::string& old_id : ids) {
        LW_TRY(execute(c, "DELETE FROM sleep_logs WHERE id = ?", old_id));
        replaced.push_back(std::move(old_id));
      }
      // A stored log with this log's own id is not among those deleted above. Replace lets the
      // insert take its place where create_mood_entry would fail, and no tombstone is recorded for
      // it, as the id lives on.
      return insert_row(c, to_row(sleep), OnConflict::Replace);
    });
    if (!stored) return stored;
  }

  // After the commit and with the connection back, as for the check-ins.
  for (const std::string& old_id : replaced) {
    (void)sync_queue::record_tombstone(pool, models::SyncEntity::SleepLog, old_id);
    (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::SleepLog, old_id,
                                           models::SyncOperation::Delete, std::nullopt);
  }
  // The operation is Create even when the insert replaced a row with the same id.
  queue_payload(pool, models::SyncEntity::SleepLog, id, models::SyncOperation::Create,
                sync_json(sleep, pool.clock()));
  return {};
}

util::Result<void> create_symptom_entry(Pool& pool, const models::SymptomEntry& symptom) {
  const std::string id = util::to_string(symptom.id);
  // Returning here on failure keeps a symptom that was not stored out of the queue.
  if (auto inserted = insert_row(pool, to_row(symptom)); !inserted) return inserted;
  queue_payload(pool, models::SyncEntity::SymptomEntry, id, models::SyncOperation::Create,
                sync_json(symptom, pool.clock()));
  return {};
}

util::Result<std::optional<models::SleepLog>> get_sleep_log(Pool& pool, util::Date date) {
  // The constant is a string_view, which cannot be joined with +, hence the std::string. That
  // temporary lives until the whole call has finished, so read_models may take it as a view.
  return first_of(read_models<SleepLogRow>(pool, std::string(kSelectSleepLogs) + "WHERE date = ?",
                                           util::format_date(date)));
}

util::Result<std::vector<models::SleepLog>> get_sleep_logs(Pool& pool, util::Date start,
                                                           util::Date end) {
  // Both ends are included, and a start after the end simply matches nothing.
  return read_models<SleepLogRow>(
      pool, std::string(kSelectSleepLogs) + "WHERE date >= ? AND date <= ? ORDER BY date DESC",
      util::format_date(start), util::format_date(end));
}

util::Result<void> create_medication_profile(Pool& pool, const models::MedicationProfile& profile) {
  const std::string id = util::to_string(profile.id);
  MedicationProfileRow row = to_row(profile);
  // A new profile is stored active whatever the record says; its payload still says the
  // record's value.
  row.active = 1;
  if (auto inserted = insert_row(pool, row); !inserted) return inserted;
  queue_payload(pool, models::SyncEntity::MedicationProfile, id, models::SyncOperation::Create,
                sync_json(profile, pool.clock()));
  return {};
}

// Builds the SET list and the values side by side, runs the UPDATE, then reads the profile back so
// that the answer and the queued payload both show what is stored. A request with name and active
// = false gives "updated_at = ?, name = ?, active = ?", with values bound at 1, 2 and 3 and the id
// at 4.
util::Result<std::optional<models::MedicationProfile>> update_medication_profile(
    Pool& pool, const util::Uuid& id, const models::UpdateMedicationProfileRequest& request) {
  using Value = std::variant<std::string, std::int64_t>;
  // Column names come only from this fixed list; every value is bound.
  std::string assignments = "updated_at = ?";
  // updated_at comes first in both the text and the values. It is always present, which is why a
  // size of 1 further down means that the request held nothing.
  std::vector<Value> values{instant_text(pool.clock().now())};
  // Adds a column and its value together; placeholders are matched by position, so adding to one
  // without the other would shift each later value to the wrong column.
  const auto set = [&](std::string_view column, Value value) {
    assignments += ", ";
    assignments += column;
    assignments += " = ?";
    values.push_back(std::move(value));
  };
  // A field absent from the request leaves its column untouched. Value has no null alternative, so
  // this method cannot set a column to NULL.
  if (request.name) set("name", *request.name);
  if (request.dosage) set("dosage", *request.dosage);
  if (request.medication_type)
    set("medication_type", std::string(models::name(*request.medication_type)));
  if (request.onset_minutes) set("onset_minutes", std::int64_t{*request.onset_minutes});
  if (request.peak_start_minutes)
    set("peak_start_minutes", std::int64_t{*request.peak_start_minutes});
  if (request.peak_end_minutes) set("peak_end_minutes", std::int64_t{*request.peak_end_minutes});
  if (request.duration_minutes) set("duration_minutes", std::int64_t{*request.duration_minutes});
  if (request.scheduled_times) set("scheduled_times", list_text(*request.scheduled_times));
  if (request.color) set("color", *request.color);
  // Stored as 1 or 0, the form the "active = 1" filter in get_medication_profiles expects.
  if (request.active) set("active", std::int64_t{*request.active ? 1 : 0});
  if (request.notes) set("notes", *request.notes);

  // Nothing to change: the stored profile as it is, updated_at untouched.
  if (values.size() == 1) return get_medication_profile(pool, id);

  {
    // The block gives the connection back before the read and the queueing below, which each
    // borrow their own.
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(auto statement, connection->prepare("UPDATE medication_profiles SET " +
                                                      assignments + " WHERE id = ?"));
    // SQLite numbers parameters from 1, so the index is raised before each bind.
    int index = 0;
    for (const Value& value : values) {
      // The visitor picks the text or the integer bind according to what the variant holds.
      LW_TRY(std::visit([&](const auto& v) { return statement.bind(++index, v); }, value));
    }
    LW_TRY(statement.bind(++index, util::to_string(id)));
    // An UPDATE without RETURNING yields no rows, so the first step does the work and ends the
    // loop.
    while (true) {
      LW_TRY_ASSIGN(auto row, statement.step());
      if (!row) break;
    }
  }

  // The update's row count is not looked at: an unknown id shows up here as an empty profile, and
  // then nothing is queued. The payload carries the whole stored profile, not just the changed
  // fields.
  LW_TRY_ASSIGN(auto profile, get_medication_profile(pool, id));
  if (profile)
    queue_payload(pool, models::SyncEntity::MedicationProfile, util::to_string(id),
                  models::SyncOperation::Update, sync_json(*profile, pool.clock()));
  return profile;
}

util::Result<bool> delete_medication_profile(Pool& pool, const util::Uuid& id) {
  const std::string text = util::to_string(id);
  LW_TRY_ASSIGN(auto deleted,
                execute_pooled(pool, "DELETE FROM medication_profiles WHERE id = ?", text));
  // No row matched, so there is no deletion to record.
  if (deleted == 0) return false;
  record_deletion(pool, models::SyncEntity::MedicationProfile, text);
  return true;
}

util::Result<std::optional<models::DoseLog>> get_last_dose(Pool& pool,
                                                           const util::Uuid& medication_id) {
  // Skipped doses are filtered out before the limit, so a newer skipped dose does not hide the
  // last one taken.
  return first_of(read_models<DoseLogRow>(
      pool,
      std::string(kSelectDoseLogs) +
          "WHERE medication_id = ? AND skipped = 0 ORDER BY actual_time DESC LIMIT 1",
      util::to_string(medication_id)));
}

// Each phase includes its lower bound and excludes its upper one. With onset 30, peak 60 to 180
// and duration 360, minute 29 is PreOnset, 30 RampingUp, 60 Peak, 180 WindingDown and 360
// Inactive. If onset were 90 with the same peak, minute 70 would be PreOnset and minute 95 already
// Peak, with no ramp between.
models::EffectivenessWindow effectiveness_window(const models::MedicationProfile& profile,
                                                 std::int64_t elapsed_minutes) {
  using models::EffectivenessWindow;
  if (elapsed_minutes < 0) return EffectivenessWindow::Inactive;
  if (elapsed_minutes < profile.onset_minutes) return EffectivenessWindow::PreOnset;
  if (elapsed_minutes < profile.peak_start_minutes) return EffectivenessWindow::RampingUp;
  if (elapsed_minutes < profile.peak_end_minutes) return EffectivenessWindow::Peak;
  if (elapsed_minutes < profile.duration_minutes) return EffectivenessWindow::WindingDown;
  return EffectivenessWindow::Inactive;
}

util::Result<std::vector<models::MedicationWithWindow>> get_medication_profiles_with_windows(
    Pool& pool) {
  LW_TRY_ASSIGN(auto profiles, get_medication_profiles(pool, true));
  std::vector<models::MedicationWithWindow> out;
  out.reserve(profiles.size());
  for (models::MedicationProfile& profile : profiles) {
    // One query runs for each profile, and an error in any of them fails the whole list.
    LW_TRY_ASSIGN(auto dose, get_last_dose(pool, profile.id));
    models::MedicationWithWindow item;
    // A profile with no dose taken is still listed; its window_status and last_dose keep their
    // defaults.
    if (dose) {
      // Two stored instants can lie further apart than 64-bit nanoseconds reach, so the
      // difference is taken wider. Signed division truncates toward zero: a dose 59 s ahead is
      // 0 minutes, 60 s ahead is -1.
      const __int128 elapsed_ns =
          static_cast<__int128>(pool.clock().now().time_since_epoch().count()) -
          dose->actual_time.time_since_epoch().count();
      // A dose taken 90 s ago gives 90,000,000,000 / 60,000,000,000, which truncates to minute 1.
      constexpr __int128 kNanosecondsPerMinute = 60'000'000'000;
      item.window_status = effectiveness_window(
          profile, static_cast<std::int64_t>(elapsed_ns / kNanosecondsPerMinute));
      // The dose is moved only after its actual_time has been used above.
      item.last_dose = std::move(dose);
    }
    // The profile is moved last, because its id and its bounds are needed until here.
    item.profile = std::move(profile);
    out.push_back(std::move(item));
  }
  return out;
}

util::Result<void> create_dose_log(Pool& pool, const models::DoseLog& dose) {
  const std::string id = util::to_string(dose.id);
  // Only a stored dose goes on to the queue; the insert's error is returned as it is.
  if (auto inserted = insert_row(pool, to_row(dose)); !inserted) return inserted;
  queue_payload(pool, models::SyncEntity::DoseLog, id, models::SyncOperation::Create,
                sync_json(dose, pool.clock()));
  return {};
}

util::Result<std::optional<models::DoseLog>> update_dose_log(
    Pool& pool, const util::Uuid& id, std::optional<std::int32_t> effectiveness,
    const std::optional<std::string>& side_effects, const std::optional<std::string>& notes) {
  const std::string text = util::to_string(id);
  // An empty optional is bound as NULL, so a caller who wants to keep an old value must pass it
  // again. The row count is dropped: the read below tells whether the dose exists.
  LW_TRY(execute_pooled(
      pool, "UPDATE dose_logs SET effectiveness = ?, side_effects = ?, notes = ? WHERE id = ?",
      effectiveness, side_effects, notes, text));
  LW_TRY_ASSIGN(auto dose, first_of(read_models<DoseLogRow>(
                               pool, std::string(kSelectDoseLogs) + "WHERE id = ?", text)));
  // The payload is built from the row as read back, so it also carries the columns this update
  // does not touch.
  if (dose)
    queue_payload(pool, models::SyncEntity::DoseLog, text, models::SyncOperation::Update,
                  sync_json(*dose, pool.clock()));
  return dose;
}

util::Result<bool> delete_dose_log(Pool& pool, const util::Uuid& id) {
  const std::string text = util::to_string(id);
  LW_TRY_ASSIGN(auto deleted, execute_pooled(pool, "DELETE FROM dose_logs WHERE id = ?", text));
  // Nothing was deleted, so neither a "delete" nor a tombstone is recorded.
  if (deleted == 0) return false;
  record_deletion(pool, models::SyncEntity::DoseLog, text);
  return true;
}

util::Result<std::vector<models::DoseLog>> get_today_doses(Pool& pool) {
  // The local date is fixed once, before the query, so the rows are all tested against the same
  // day even if midnight passes meanwhile.
  const std::string today = util::format_date(util::local_date(pool.clock().now()));
  return read_models<DoseLogRow>(
      pool,
      std::string(kSelectDoseLogs) +
          "WHERE date(actual_time, 'localtime') = ? ORDER BY actual_time ASC",
      today);
}

util::Result<std::vector<models::DoseLog>> get_dose_logs(
    Pool& pool, const std::optional<util::Uuid>& medication_id, util::Date start, util::Date end) {
  const std::string from = util::format_date(start);
  const std::string to = util::format_date(end);
  // The two statements must keep the same date test; they differ only in the medication filter and
  // its leading parameter.
  if (medication_id)
    return read_models<DoseLogRow>(
        pool,
        std::string(kSelectDoseLogs) +
            "WHERE medication_id = ? AND date(actual_time, 'localtime') >= ? AND "
            "date(actual_time, 'localtime') <= ? ORDER BY actual_time DESC",
        util::to_string(*medication_id), from, to);
  return read_models<DoseLogRow>(
      pool,
      std::string(kSelectDoseLogs) +
          "WHERE date(actual_time, 'localtime') >= ? AND "
          "date(actual_time, 'localtime') <= ? ORDER BY actual_time DESC",
      from, to);
}

util::Result<void> create_thought_trap_entry(Pool& pool, const models::ThoughtTrapEntry& entry) {
  const std::string id = util::to_string(entry.id);
  // A failed insert returns before the queue is reached.
  if (auto inserted = insert_row(pool, to_row(entry)); !inserted) return inserted;
  queue_payload(pool, models::SyncEntity::ThoughtTrapEntry, id, models::SyncOperation::Create,
                sync_json(entry, pool.clock()));
  return {};
}

util::Result<std::vector<models::ThoughtTrapEntry>> get_thought_trap_entries(
    Pool& pool, util::Date start, util::Date end,
    const std::optional<models::ThoughtTrapCategory>& category) {
  // As the mood entries' range: the text range spares other dates' rows, the date tests decide.
  // "+category" keeps the planner on the time range rather than on every entry of a category.
  constexpr std::string_view kSelect =
      "SELECT id, content, category, mood_score, tags, focus_session_id, prompt_used, "
      "created_at FROM thought_trap_entries WHERE created_at >= ? AND created_at < ? AND "
      "date(created_at, 'localtime') >= ? AND date(created_at, 'localtime') <= ? ";
  // The widened text bounds and the exact dates come from the same start and end, so the bounds
  // never cut off a row that the date tests would accept.
  const TextRange texts = instant_texts(start, end);
  const std::string from = util::format_date(start);
  const std::string to = util::format_date(end);
  // The category is the last placeholder and so comes last among the arguments; the four before it
  // are the same in both branches.
  if (category)
    return read_models<ThoughtTrapEntryRow>(
        pool, std::string(kSelect) + "AND +category = ? ORDER BY created_at DESC", texts.from,
        texts.before, from, to, models::name(*category));
  return read_models<ThoughtTrapEntryRow>(pool, std::string(kSelect) + "ORDER BY created_at DESC",
                                          texts.from, texts.before, from, to);
}

util::Result<void> delete_thought_trap_entry(Pool& pool, const util::Uuid& id) {
  const std::string text = util::to_string(id);
  // The count is ignored on purpose, but a failed statement still returns here, before anything is
  // recorded.
  LW_TRY(execute_pooled(pool, "DELETE FROM thought_trap_entries WHERE id = ?", text));
  record_deletion(pool, models::SyncEntity::ThoughtTrapEntry, text);
  return {};
}

}  // namespace lumenwick::database
