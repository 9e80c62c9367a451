/*
 * Reads and writes the settings record and its block types from one key table per record. Each Key
 * joins the reading rule of a member with two functions, one that writes it as text and one that
 * turns it into a JSON value. fields_of extracts the reading rules for read_record, write_keys
 * walks the same table for the stored text, and value_of_keys does so for the payload. Adding a
 * setting thus takes a member and one table entry, and its place in the table fixes both its text
 * order and its array position.
 */
#include "core/models/settings.hpp"

#include <array>
#include <utility>

namespace lumenwick::models {

namespace {

// The payload's form of each member type; the multiplier is widened to f64 here.
nlohmann::json value_of(const std::string& text) { return text; }
// A bool needs its own overload: without it the flag would be promoted to an integer and appear as
// 1 instead of true.
nlohmann::json value_of(bool flag) { return flag; }
nlohmann::json value_of(std::int32_t number) { return number; }
nlohmann::json value_of(float number) { return static_cast<double>(number); }
nlohmann::json value_of(double number) { return number; }
// Declared ahead because the list overload below calls it for each block type, while its body
// needs a key table that is defined further down.
nlohmann::json value_of(const CustomBlockType& block_type);

template <typename T>
nlohmann::json value_of(const std::vector<T>& list) {
  // Starts as an explicit array so that an empty list gives []; a default-constructed value would
  // stay null when nothing is pushed.
  nlohmann::json array = nlohmann::json::array();
  for (const T& element : list) array.push_back(value_of(element));
  return array;
}

// One key of a record: how it is read, written to text and put into a value. A single table
// per record keeps the three in the same order.
template <typename Record>
struct Key {
  // Plain function pointers give keys of different member types one common type, so that they fit
  // in a single array that can be built at compile time.
  FieldSpec<Record> field;
  void (*write_text)(JsonWriter& writer, const Record& record);
  nlohmann::json (*to_value)(const Record& record);
};

template <auto Member>
void write_member(JsonWriter& writer, const detail::ClassOf<Member>& record) {
  // Passes the member in its own type, so the multiplier reaches the writer as a float and 1.1 is
  // stored as 1.1. member_value widens it instead.
  write(writer, record.*Member);
}

template <auto Member>
nlohmann::json member_value(const detail::ClassOf<Member>& record) {
  return value_of(record.*Member);
}

template <auto Member>
constexpr Key<detail::ClassOf<Member>> required(std::string_view key) {
  return {required_field<Member>(key), &write_member<Member>, &member_value<Member>};
}

// Differs from required only in reading: a defaulted key may be absent from the input, but it is
// still written each time, even when it holds its default.
template <auto Member>
constexpr Key<detail::ClassOf<Member>> defaulted(std::string_view key) {
  return {defaulted_field<Member>(key), &write_member<Member>, &member_value<Member>};
}

// Copies entry by entry at the same index, so reading by position and writing follow one order.
template <typename Record, std::size_t N>
constexpr std::array<FieldSpec<Record>, N> fields_of(const std::array<Key<Record>, N>& keys) {
  std::array<FieldSpec<Record>, N> fields{};
  for (std::size_t i = 0; i < N; ++i) fields[i] = keys[i].field;
  return fields;
}

template <typename Record, std::size_t N>
void write_keys(JsonWriter& writer, const Record& record, const std::array<Key<Record>, N>& keys) {
  writer.begin_object();
  for (const Key<Record>& key : keys) {
    writer.key(key.field.key);
    key.write_text(writer, record);
  }
  writer.end_object();
}

template <typename Record, std::size_t N>
nlohmann::json value_of_keys(const Record& record, const std::array<Key<Record>, N>& keys) {
  // The object sorts its keys, so table order is lost here: the settings payload starts with
  // afternoonCheckinEnabled, while the stored text starts with theme.
  nlohmann::json object = nlohmann::json::object();
  for (const Key<Record>& key : keys) object[std::string(key.field.key)] = key.to_value(record);
  return object;
}

using B = CustomBlockType;

constexpr std::array<Key<B>, 6> kBlockTypeKeys{
    required<&B::id>("id"),
    required<&B::name>("name"),
    required<&B::color>("color"),
    required<&B::tag_name>("tagName"),
    required<&B::is_default>("isDefault"),
    required<&B::multiplier>("multiplier"),
};
constexpr auto kBlockTypeFields = fields_of(kBlockTypeKeys);

using S = Settings;

// The count must match the entries. One too many fails to compile, but one too few leaves a last
// Key with null function pointers, which write_keys and value_of_keys would call. Required and
// defaulted keys are mixed: medicationTrackingEnabled is the seventeenth entry and required,
// although the three before it may be absent.
constexpr std::array<Key<S>, 40> kSettingsKeys{
    required<&S::theme>("theme"),
    required<&S::day_end_hour>("dayEndHour"),
    required<&S::default_block_minutes>("defaultBlockMinutes"),
    required<&S::default_session_minutes>("defaultSessionMinutes"),
    required<&S::break_reminder_enabled>("breakReminderEnabled"),
    required<&S::break_interval_minutes>("breakIntervalMinutes"),
    required<&S::notifications_enabled>("notificationsEnabled"),
    required<&S::sound_enabled>("soundEnabled"),
    required<&S::sound_volume>("soundVolume"),
    required<&S::gamification_enabled>("gamificationEnabled"),
    required<&S::show_points>("showPoints"),
    required<&S::show_streaks>("showStreaks"),
    required<&S::mood_checkins_enabled>("moodCheckinsEnabled"),
    defaulted<&S::morning_checkin_enabled>("morningCheckinEnabled"),
    defaulted<&S::afternoon_checkin_enabled>("afternoonCheckinEnabled"),
    defaulted<&S::evening_checkin_enabled>("eveningCheckinEnabled"),
    required<&S::medication_tracking_enabled>("medicationTrackingEnabled"),
    defaulted<&S::idle_detection_enabled>("idleDetectionEnabled"),
    defaulted<&S::idle_threshold_minutes>("idleThresholdMinutes"),
    defaulted<&S::max_duration_cap_enabled>("maxDurationCapEnabled"),
    defaulted<&S::max_duration_multiplier>("maxDurationMultiplier"),
    defaulted<&S::stale_session_threshold_hours>("staleSessionThresholdHours"),
    defaulted<&S::auto_start_scheduled_tasks>("autoStartScheduledTasks"),
    defaulted<&S::auto_reschedule_missed_tasks>("autoRescheduleMissedTasks"),
    defaulted<&S::pause_timeout_minutes>("pauseTimeoutMinutes"),
    defaulted<&S::task_reminder_lead_minutes>("taskReminderLeadMinutes"),
    defaulted<&S::missed_task_nudge_enabled>("missedTaskNudgeEnabled"),
    defaulted<&S::missed_task_nudge_delay_minutes>("missedTaskNudgeDelayMinutes"),
    defaulted<&S::return_nudge_enabled>("returnNudgeEnabled"),
    defaulted<&S::quiet_hours_enabled>("quietHoursEnabled"),
    defaulted<&S::quiet_hours_start>("quietHoursStart"),
    defaulted<&S::quiet_hours_end>("quietHoursEnd"),
    defaulted<&S::session_transition_warnings>("sessionTransitionWarnings"),
    defaulted<&S::overrun_alerts_enabled>("overrunAlertsEnabled"),
    defaulted<&S::use_24_hour_time>("use24HourTime"),
    defaulted<&S::custom_block_types>("customBlockTypes"),
    defaulted<&S::thought_trap_enabled>("thoughtTrapEnabled"),
    defaulted<&S::thought_trap_auto_prompt>("thoughtTrapAutoPrompt"),
    defaulted<&S::history_enabled>("historyEnabled"),
    defaulted<&S::repeat_suppressed_titles>("repeatSuppressedTitles"),
};
constexpr auto kSettingsFields = fields_of(kSettingsKeys);

nlohmann::json value_of(const CustomBlockType& block_type) {
  return value_of_keys(block_type, kBlockTypeKeys);
}

}  // namespace

void write(JsonWriter& writer, const CustomBlockType& block_type) {
  write_keys(writer, block_type, kBlockTypeKeys);
}

void write(JsonWriter& writer, const Settings& settings) {
  write_keys(writer, settings, kSettingsKeys);
}

std::string Settings::to_text() const { return to_json(*this); }

// Built from the members and not by parsing to_text(), which is why a multiplier of 1.1 shows its
// widened digits here and not in the text.
nlohmann::json Settings::to_value() const { return value_of_keys(*this, kSettingsKeys); }

// A syntax error returns from the first step, so the record reader only sees well-formed JSON.
// From there on the path is the same as in read_value, and both accept the same shapes.
ReadResult<Settings> Settings::read_text(std::string_view text) {
  LW_TRY_ASSIGN(auto node, util::parse_json_text(text));
  return ValueReader<Settings>::read(node);
}

ReadResult<Settings> Settings::read_value(const nlohmann::json& value) {
  LW_TRY_ASSIGN(auto node, util::from_value(value));
  return ValueReader<Settings>::read(node);
}

// Also used for the elements of customBlockTypes. That list may be absent, but a block inside it
// must carry its six keys: the 1.0 of multiplier and the false of is_default do not stand in for
// missing ones.
ReadResult<CustomBlockType> ValueReader<CustomBlockType>::read(const JsonNode& node) {
  return read_record(node, "CustomBlockType", kBlockTypeFields);
}

ReadResult<Settings> ValueReader<Settings>::read(const JsonNode& node) {
  return read_record(node, "Settings", kSettingsFields);
}

}  // namespace lumenwick::models
