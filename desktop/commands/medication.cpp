/*
 * Serves the commands for medication profiles and logged doses, standing between the command
 * registry and the journal functions of the database. The functions in the unnamed namespace parse
 * ids and dates from text, fill in new records and check field bounds; a handler calls one of them
 * where such work is needed and otherwise goes straight to the database. Parsing and checks come
 * before the database call, so a refused request changes nothing. New records take their id here
 * and their creation time from the pool's clock.
 */
#include "desktop/commands/medication.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/journal.hpp"
#include "core/models/field_bounds.hpp"
#include "core/models/journal.hpp"
#include "core/models/requests.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using database::Pool;

// "YYYY-MM-DD hh:mm" of the UTC instant.
std::string minute_text(util::Instant instant) {
  // The first 16 characters hold the date (0 to 9), a separator at index 10 and the time to the
  // minute (11 to 15). Overwriting index 10 turns 2024-05-01T08:30 into 2024-05-01 08:30. The
  // result no longer shows that the time is UTC.
  std::string text = util::format_instant(instant, util::Suffix::Z).substr(0, 16);
  text[10] = ' ';
  return text;
}

// A malformed id is an error and never reaches the database. The optional the database returns is
// passed on unchanged, so callers must handle an empty result separately from an error.
util::Result<std::optional<models::MedicationProfile>> get_medication_profile(
    Pool& pool, const std::string& id) {
  LW_TRY_ASSIGN(auto parsed, util::parse_uuid(id));
  return database::get_medication_profile(pool, parsed);
}

util::Result<models::MedicationProfile> create_medication_profile(
    Pool& pool, models::CreateMedicationProfileRequest request) {
  // The clock is read once, so `created_at` and `updated_at` of a new profile are exactly equal.
  const util::Instant now = pool.clock().now();
  models::MedicationProfile profile;
  // The id is generated here and returned in the profile; it does not come from the request.
  profile.id = util::uuid_v4();
  profile.name = std::move(request.name);
  profile.dosage = std::move(request.dosage);
  profile.medication_type = request.medication_type;
  profile.onset_minutes = request.onset_minutes;
  profile.peak_start_minutes = request.peak_start_minutes;
  profile.peak_end_minutes = request.peak_end_minutes;
  profile.duration_minutes = request.duration_minutes;
  profile.scheduled_times = std::move(request.scheduled_times);
  profile.color = std::move(request.color);
  // A new profile starts active whatever the request holds.
  profile.active = true;
  profile.notes = std::move(request.notes);
  profile.created_at = now;
  profile.updated_at = now;
  // What another device can apply; the interface's form keeps its own narrower limits.
  LW_TRY(models::check_fields(profile));
  // This must stay after the bounds check, or a profile outside the limits would be stored. The
  // object returned afterwards is the one built above, not a row read back.
  LW_TRY(database::create_medication_profile(pool, profile));
  return profile;
}

util::Result<std::optional<models::MedicationProfile>> update_medication_profile(
    Pool& pool, const std::string& id, const models::UpdateMedicationProfileRequest& request) {
  LW_TRY_ASSIGN(auto parsed, util::parse_uuid(id));
  using models::check_field, models::MedicationProfile;
  // All the checks in the list are evaluated before the loop starts, and the loop then returns the
  // first failure in list order. If both the name and the colour are out of bounds, the caller
  // sees the error for the name. Each text must name the same field as the value beside it, as it
  // selects the bound to apply. A new editable field with a bound needs its own entry here.
  for (auto fits : {check_field<MedicationProfile>("name", request.name),
                    check_field<MedicationProfile>("dosage", request.dosage),
                    check_field<MedicationProfile>("onsetMinutes", request.onset_minutes),
                    check_field<MedicationProfile>("peakStartMinutes", request.peak_start_minutes),
                    check_field<MedicationProfile>("peakEndMinutes", request.peak_end_minutes),
                    check_field<MedicationProfile>("durationMinutes", request.duration_minutes),
                    check_field<MedicationProfile>("color", request.color),
                    check_field<MedicationProfile>("notes", request.notes)}) {
    if (!fits) return std::unexpected(fits.error());
  }
  return database::update_medication_profile(pool, parsed, request);
}

util::Result<bool> delete_medication_profile(Pool& pool, const std::string& id) {
  LW_TRY_ASSIGN(auto parsed, util::parse_uuid(id));
  return database::delete_medication_profile(pool, parsed);
}

// Builds the dose from the request, checks it, stores it and only then writes the log line, so a
// dose that was refused leaves no line saying it was logged. The returned dose carries the
// generated id, which later updates and deletion need.
util::Result<models::DoseLog> log_dose(Pool& pool, models::LogDoseRequest request) {
  const util::Instant now = pool.clock().now();
  models::DoseLog dose;
  dose.id = util::uuid_v4();
  dose.medication_id = request.medication_id;
  dose.scheduled_time = request.scheduled_time;
  // Without a time in the request the dose counts as taken now, with the same instant as
  // `created_at`. This also applies to a skipped dose, since `skipped` is not consulted here.
  dose.actual_time = request.actual_time.value_or(now);
  dose.effectiveness = request.effectiveness;
  dose.side_effects = std::move(request.side_effects);
  dose.notes = std::move(request.notes);
  dose.skipped = request.skipped;
  dose.created_at = now;
  LW_TRY(models::check_fields(dose));
  // The profile is not looked up: the foreign key refuses a dose of a profile that is gone.
  LW_TRY(database::create_dose_log(pool, dose));
  // The line carries the profile's id and the time to the minute in UTC. Side effects and notes
  // are left out of it.
  util::write_line(util::Stream::Out,
                   "[Medication] Dose logged: med=" + util::to_string(dose.medication_id) +
                       ", time=" + minute_text(dose.actual_time));
  return dose;
}

// Only effectiveness, side effects and notes can be changed this way; the times, the profile and
// the skipped flag have no parameter here.
util::Result<std::optional<models::DoseLog>> update_dose_log(
    Pool& pool, const std::string& id, std::optional<std::int32_t> effectiveness,
    const std::optional<std::string>& side_effects, const std::optional<std::string>& notes) {
  LW_TRY_ASSIGN(auto parsed, util::parse_uuid(id));
  using models::check_field, models::DoseLog;
  // As with profiles, the first failure in list order is the one returned, here effectiveness
  // before side effects before notes.
  for (auto fits :
       {check_field<DoseLog>("effectiveness", effectiveness),
        check_field<DoseLog>("sideEffects", side_effects), check_field<DoseLog>("notes", notes)}) {
    if (!fits) return std::unexpected(fits.error());
  }
  return database::update_dose_log(pool, parsed, effectiveness, side_effects, notes);
}

util::Result<bool> delete_dose_log(Pool& pool, const std::string& id) {
  LW_TRY_ASSIGN(auto parsed, util::parse_uuid(id));
  return database::delete_dose_log(pool, parsed);
}

util::Result<std::vector<models::DoseLog>> get_dose_logs(
    Pool& pool, const std::optional<std::string>& medication_id, const std::string& start_date,
    const std::string& end_date) {
  // The profile id first, then the dates, all before the database is touched.
  std::optional<util::Uuid> medication;
  // Without an id `medication` stays empty and goes to the query that way. An id that is given but
  // malformed is an error, so a typing mistake is not treated as a missing filter.
  if (medication_id) {
    LW_TRY_ASSIGN(auto parsed, util::parse_uuid(*medication_id));
    medication = parsed;
  }
  // Unlike the insight commands, the parser's message is returned here without a prefix, so it
  // does not tell whether the start or the end was wrong.
  LW_TRY_ASSIGN(auto start, util::parse_date(start_date));
  LW_TRY_ASSIGN(auto end, util::parse_date(end_date));
  return database::get_dose_logs(pool, medication, start, end);
}

}  // namespace

// Binds the command names and argument keys to the handlers. The quoted keys, such as
// "activeOnly", are what callers send, so renaming one breaks them even though the code still
// compiles. Parameters must be listed in the order in which the handler takes them.
void register_medication_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("get_medication_profiles", Kind::Async,
                       params(Inject<Pool>("pool"), Arg<bool>("activeOnly")),
                       [](Pool& pool, bool active_only) {
                         return database::get_medication_profiles(pool, active_only);
                       }));
  registry.add(command(
      "get_medication_profile", Kind::Async, params(Inject<Pool>("pool"), Arg<std::string>("id")),
      [](Pool& pool, const std::string& id) { return get_medication_profile(pool, id); }));
  registry.add(
      command("get_medication_profiles_with_windows", Kind::Async, params(Inject<Pool>("pool")),
              [](Pool& pool) { return database::get_medication_profiles_with_windows(pool); }));
  registry.add(
      command("create_medication_profile", Kind::Async,
              params(Inject<Pool>("pool"), Arg<models::CreateMedicationProfileRequest>("request")),
              [](Pool& pool, models::CreateMedicationProfileRequest request) {
                // The handler owns its copy of the request, so moving it lets the texts and the
                // list of times pass into the profile without another copy.
                return create_medication_profile(pool, std::move(request));
              }));
  registry.add(command(
      "update_medication_profile", Kind::Async,
      params(Inject<Pool>("pool"), Arg<std::string>("id"),
             Arg<models::UpdateMedicationProfileRequest>("request")),
      [](Pool& pool, const std::string& id, const models::UpdateMedicationProfileRequest& request) {
        return update_medication_profile(pool, id, request);
      }));
  registry.add(command(
      "delete_medication_profile", Kind::Async,
      params(Inject<Pool>("pool"), Arg<std::string>("id")),
      [](Pool& pool, const std::string& id) { return delete_medication_profile(pool, id); }));
  registry.add(command("log_dose", Kind::Async,
                       params(Inject<Pool>("pool"), Arg<models::LogDoseRequest>("request")),
                       [](Pool& pool, models::LogDoseRequest request) {
                         return log_dose(pool, std::move(request));
                       }));
  // The three optional arguments stay in the order of the handler's parameters. The last two have
  // the same type, so swapping them would compile and store side effects as notes.
  registry.add(command(
      "update_dose_log", Kind::Async,
      params(Inject<Pool>("pool"), Arg<std::string>("id"), OptArg<std::int32_t>("effectiveness"),
             OptArg<std::string>("sideEffects"), OptArg<std::string>("notes")),
      [](Pool& pool, const std::string& id, std::optional<std::int32_t> effectiveness,
         const std::optional<std::string>& side_effects, const std::optional<std::string>& notes) {
        return update_dose_log(pool, id, effectiveness, side_effects, notes);
      }));
  registry.add(
      command("delete_dose_log", Kind::Async, params(Inject<Pool>("pool"), Arg<std::string>("id")),
              [](Pool& pool, const std::string& id) { return delete_dose_log(pool, id); }));
  // There is no text to parse for this command, so the handler calls the database directly.
  registry.add(command("get_today_doses", Kind::Async, params(Inject<Pool>("pool")),
                       [](Pool& pool) { return database::get_today_doses(pool); }));
  registry.add(command("get_dose_logs", Kind::Async,
                       params(Inject<Pool>("pool"), OptArg<std::string>("medicationId"),
                              Arg<std::string>("startDate"), Arg<std::string>("endDate")),
                       [](Pool& pool, const std::optional<std::string>& medication_id,
                          const std::string& start_date, const std::string& end_date) {
                         return get_dose_logs(pool, medication_id, start_date, end_date);
                       }));
}

}  // namespace lumenwick::desktop::commands
