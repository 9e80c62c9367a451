#include "core/database/payloads.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/columns.hpp"
#include "core/database/row_convert.hpp"
#include "core/util/json_read.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

using nlohmann::json;

// A synced field's value in the form its wire spelling reads back: a text as a JSON string, a
// JSON text (and the texts of the two exceptions that carry JSON) as the value it holds, an
// integer as a number, a flag as true or false. An absent value is null.

json value_of(std::string&& text, const wire::Text&) { return std::move(text); }

// The texts come from to_row(), which writes them as JSON, so they always parse.
json parsed(const std::string& text) {
  auto value = util::parse_json_document(text);
  return value ? std::move(*value) : json(nullptr);
}
json value_of(std::string&& text, const wire::JsonText&) { return parsed(text); }
json value_of(std::string&& text, const wire::Own<wire::Exception::ScheduledTimes>&) {
  return parsed(text);
}

template <wire::Bounds B, std::integral Number>
json value_of(Number number, const wire::Integer<B>&) {
  return number;
}

json value_of(std::int32_t value, const wire::Flag&) { return value != 0; }
json value_of(std::int32_t value, const wire::Own<wire::Exception::Active>&) { return value != 0; }
// The session's flag column may be NULL; it reads as not paused.
json value_of(std::optional<std::int32_t>&& value, const wire::Own<wire::Exception::IsPaused>&) {
  return value.value_or(0) != 0;
}

template <typename T, typename Wire>
json value_of(std::optional<T>&& value, const Wire& spelling) {
  return value ? value_of(std::move(*value), spelling) : json(nullptr);
}

// The session's pause list is always carried, [] where the row holds none or a text that does
// not parse; a stored row's text may come from a peer, so any other JSON value goes as it is.
json value_of(std::optional<std::string>&& text,
              const wire::Own<wire::Exception::PauseIntervals>&) {
  if (!text) return json::array();
  auto value = util::parse_json_document(*text);
  return value ? std::move(*value) : json::array();
}

// Writes every field of the row's list that has a wire spelling under its column name; this
// device's own fields stay out.
struct SyncedFields {
  json& out;

  template <typename T>
  void operator()(std::string_view /*column*/, T& /*value*/) {}

  // Markers after the spelling (wire::kKeptOnConflict) say nothing about the payload.
  template <typename T, typename Wire, typename... Markers>
  void operator()(std::string_view column, T& value, const Wire& spelling,
                  const Markers&... /*markers*/) {
    out[std::string(column)] = value_of(std::move(value), spelling);
  }
};

template <typename Row>
json synced(Row row) {
  json out = json::object();
  SyncedFields writer{out};
  columns(row, writer);
  return out;
}

// Most records are stamped with the time of the change, replacing any stored one.
json stamped(json&& out, util::Instant now) {
  out["updated_at"] = util::format_instant(now, util::Suffix::PlusZero);
  return std::move(out);
}

json stamped(json&& out, const util::Clock& clock) { return stamped(std::move(out), clock.now()); }

}  // namespace

json task_to_sync_json(const models::Task& task, const util::Clock& clock) {
  return stamped(synced(to_row(task)), clock);
}

json focus_session_to_sync_json(const models::FocusSession& session, const util::Clock& clock) {
  return stamped(synced(to_row(session)), clock);
}

json focus_session_row_to_sync_json(const FocusSessionRow& row, util::Instant now) {
  return stamped(synced(row), now);
}

json user_stats_to_sync_json(const models::UserStats& stats, const util::Clock& clock) {
  json out = synced(to_row(stats));
  out["id"] = "user_stats";  // the single row has no id of its own
  return stamped(std::move(out), clock);
}

json settings_to_sync_json(const models::Settings& settings, const util::Clock& clock) {
  json out = settings.to_value();
  out["id"] = "user_settings";
  return stamped(std::move(out), clock);
}

json dose_log_to_sync_json(const models::DoseLog& dose, const util::Clock& clock) {
  return stamped(synced(to_row(dose)), clock);
}

json mood_entry_to_sync_json(const models::MoodEntry& entry, const util::Clock& clock) {
  return stamped(synced(to_row(entry)), clock);
}

json sleep_log_to_sync_json(const models::SleepLog& sleep, const util::Clock& clock) {
  return stamped(synced(to_row(sleep)), clock);
}

json symptom_entry_to_sync_json(const models::SymptomEntry& symptom, const util::Clock& clock) {
  return stamped(synced(to_row(symptom)), clock);
}

// The profile's `updated_at` is its own field.
json medication_profile_to_sync_json(const models::MedicationProfile& profile,
                                     const util::Clock& /*clock*/) {
  return synced(to_row(profile));
}

json thought_trap_entry_to_sync_json(const models::ThoughtTrapEntry& entry,
                                     const util::Clock& /*clock*/) {
  return synced(to_row(entry));
}

json recurrence_rule_to_sync_json(const models::RecurrenceRule& rule,
                                  const util::Clock& /*clock*/) {
  return synced(to_row(rule));
}

}  // namespace lumenwick::database
