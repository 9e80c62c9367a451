/*
 * Saves mood check-ins with their sleep and symptoms, logs quick energy readings, and registers
 * these and the journal's reads as commands. A request becomes records that share one timestamp;
 * those to be stored all pass check_fields first, and then the stores run in order: entry, sleep,
 * symptoms. Today's status is put together here from one lookup for each time of day, while the
 * other reads go straight to the database layer. Nothing is kept between calls: the pool supplies
 * both the storage and the clock.
 */
#include "desktop/commands/mood.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/database/journal.hpp"
#include "core/models/field_bounds.hpp"
#include "core/models/journal.hpp"
#include "core/models/requests.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using database::Pool;

// Each record is checked before the first is stored; each store then queues on its own, and a
// failure answers at once and keeps what the stores before it wrote.
util::Result<models::MoodEntryWithDetails> create_mood_entry(
    Pool& pool, models::CreateMoodEntryRequest request) {
  // One instant stamps every record of the check-in.
  const util::Instant now = pool.clock().now();

  // The entry is filled in place through a reference into the answer, so the object that is
  // checked and stored is also the one returned. Its id is made here because the symptoms need it
  // before anything is stored.
  models::MoodEntryWithDetails details;
  models::MoodEntry& entry = details.entry;
  entry.id = util::uuid_v4();
  entry.recorded_at = now;
  entry.entry_type = request.entry_type;
  entry.mood_score = request.mood_score;
  entry.energy_score = request.energy_score;
  entry.notes = std::move(request.notes);
  entry.created_at = now;
  LW_TRY(models::check_fields(entry));

  // Stays empty when the request has no sleep, which is what the store step tests. A given sleep
  // without an interruption count is recorded with 0.
  std::optional<models::SleepLog> sleep;
  if (request.sleep) {
    sleep.emplace();
    sleep->id = util::uuid_v4();
    sleep->date = request.sleep->date;
    // Stored to the minute; the answer keeps the seconds it was given.
    sleep->bed_time = request.sleep->bed_time;
    sleep->wake_time = request.sleep->wake_time;
    sleep->quality_score = request.sleep->quality_score;
    sleep->interruptions = request.sleep->interruptions.value_or(0);
    sleep->notes = std::move(request.sleep->notes);
    sleep->created_at = now;
    LW_TRY(models::check_fields(*sleep));
  }

  // Built in full before any store, so a third symptom that fails its check stops the check-in
  // with nothing written. An absent list is read as an empty one.
  std::vector<models::SymptomEntry> symptoms;
  for (const models::CreateSymptomRequest& given :
       request.symptoms.value_or(std::vector<models::CreateSymptomRequest>{})) {
    // The reference holds only until the next emplace_back, which may move the elements, so it
    // must not be kept beyond this pass of the loop.
    models::SymptomEntry& symptom = symptoms.emplace_back();
    symptom.id = util::uuid_v4();
    symptom.mood_entry_id = entry.id;
    symptom.symptom_type = given.symptom_type;
    symptom.severity = given.severity;
    symptom.created_at = now;
    LW_TRY(models::check_fields(symptom));
  }

  // Stored once all of it is known to be what another device can apply.
  LW_TRY(database::create_mood_entry(pool, entry));
  if (sleep) {
    LW_TRY(database::create_sleep_log(pool, *sleep));
    details.sleep = std::move(*sleep);
  }
  // If the second of two symptoms fails to store, the entry, any sleep and the first symptom stay,
  // and the caller gets the error instead of the details.
  for (models::SymptomEntry& symptom : symptoms) {
    LW_TRY(database::create_symptom_entry(pool, symptom));
    details.symptoms.push_back(std::move(symptom));
  }

  // Medications named in a check-in are echoed back and never stored: doses of a profile are
  // recorded through log_dose, and the check-in's medication list has no table of its own to go
  // to.
  if (request.medications) {
    // These records get ids and the shared timestamp like the others but skip check_fields, as
    // they go only into the answer.
    for (models::CreateMedicationLogRequest& given : *request.medications) {
      models::MedicationLog medication;
      medication.id = util::uuid_v4();
      medication.medication_name = std::move(given.medication_name);
      medication.taken_at = now;
      medication.dosage = std::move(given.dosage);
      medication.effects_noted = std::move(given.effects_noted);
      medication.created_at = now;
      details.medications.push_back(std::move(medication));
    }
  }
  return details;
}

// Stores a Quick entry that sets no mood score or notes. The check comes before the store, so a
// score it refuses writes nothing.
util::Result<models::MoodEntry> log_quick_energy(Pool& pool, std::int32_t energy_score) {
  const util::Instant now = pool.clock().now();
  models::MoodEntry entry;
  entry.id = util::uuid_v4();
  entry.recorded_at = now;
  entry.entry_type = models::MoodEntryType::Quick;
  entry.energy_score = energy_score;
  entry.created_at = now;
  LW_TRY(models::check_fields(entry));
  LW_TRY(database::create_mood_entry(pool, entry));
  return entry;
}

// Quick entries are not looked up, so logging energy alone fills no slot here.
util::Result<models::TodayCheckinStatus> get_today_checkin_status(Pool& pool) {
  models::TodayCheckinStatus status;
  // Pairs each type with the address of its slot in status, so one loop serves all three. A
  // further time of day needs a row here as well as a slot.
  const struct {
    models::MoodEntryType type;
    std::optional<models::MoodEntry>* slot;
  } kinds[] = {
      {models::MoodEntryType::Morning, &status.morning_entry},
      {models::MoodEntryType::Afternoon, &status.afternoon_entry},
      {models::MoodEntryType::Evening, &status.evening_entry},
  };
  for (const auto& kind : kinds) {
    // A failing read ends the whole status with its error, even when earlier slots are already
    // filled.
    LW_TRY_ASSIGN(auto found, database::get_today_mood_entry(pool, kind.type));
    *kind.slot = std::move(found);
  }
  return status;
}

}  // namespace

// Each params list follows the order of its lambda's parameters: the pool is injected and the rest
// are read by the quoted names, which callers must match exactly.
void register_mood_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("create_mood_entry", Kind::Async,
                       params(Inject<Pool>("db"), Arg<models::CreateMoodEntryRequest>("request")),
                       [](Pool& pool, models::CreateMoodEntryRequest request) {
                         // The request type selects the check-in function above rather than the
                         // database's function of the same name, which takes a finished entry.
                         return create_mood_entry(pool, std::move(request));
                       }));
  registry.add(command(
      "log_quick_energy", Kind::Async, params(Inject<Pool>("db"), Arg<std::int32_t>("energyScore")),
      [](Pool& pool, std::int32_t energy_score) { return log_quick_energy(pool, energy_score); }));
  registry.add(
      command("get_mood_entries", Kind::Async,
              params(Inject<Pool>("db"), Arg<util::Date>("startDate"), Arg<util::Date>("endDate")),
              [](Pool& pool, util::Date start, util::Date end) {
                return database::get_mood_entries(pool, start, end);
              }));
  registry.add(command("get_mood_entry_details", Kind::Async,
                       params(Inject<Pool>("db"), Arg<util::Uuid>("id")),
                       [](Pool& pool, const util::Uuid& id) {
                         return database::get_mood_entry_with_details(pool, id);
                       }));
  registry.add(command("get_today_checkin_status", Kind::Async, params(Inject<Pool>("db")),
                       [](Pool& pool) { return get_today_checkin_status(pool); }));
  registry.add(
      command("get_sleep_logs", Kind::Async,
              params(Inject<Pool>("db"), Arg<util::Date>("startDate"), Arg<util::Date>("endDate")),
              [](Pool& pool, util::Date start, util::Date end) {
                return database::get_sleep_logs(pool, start, end);
              }));
  registry.add(
      command("get_medication_logs", Kind::Async,
              params(Inject<Pool>("db"), Arg<util::Date>("startDate"), Arg<util::Date>("endDate")),
              [](Pool& pool, util::Date start, util::Date end) {
                return database::get_medication_logs(pool, start, end);
              }));
}

}  // namespace lumenwick::desktop::commands
